#pragma once

// Where the installer puts each packed file, and how it replaces the old
// ones: every new file is written beside its old one first and only then
// renamed over it, so a failure before the renames leaves the old version
// whole. Any thread; place_files blocks.

#include "src/lib/install/payload.h"
#include <base/error_or.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::install {

struct InstallTarget {
    std::filesystem::path program;   // <prefix>/bin/velmora
    std::filesystem::path data_home; // <prefix>/share: applications/, icons/
};

// A first install goes where `cmake --install <build> --prefix ~/.local` puts it.
InstallTarget target_in_prefix(std::filesystem::path const& prefix);

// An update replaces what the installed entry (`entry_text`, read from
// `<data_home>/applications/velmora.desktop`) names; without a readable
// entry, the first install's place.
InstallTarget target_for_update(std::optional<std::string> const& entry_text, std::filesystem::path const& data_home,
    std::filesystem::path const& home);

struct Placement {
    std::filesystem::path path;
    std::uint32_t mode { 0644 };
    std::vector<std::uint8_t> bytes;
};

// Each packed file at its place under the target; the desktop entry names
// the installed program by its full path. Unknown places are an error.
base::ErrorOr<std::vector<Placement>> placements_for(std::vector<PackedFile> files, InstallTarget const&);

// The files' folders are made as needed; temporaries are named
// ".<name>.new-XXXXXX" beside their file and removed on any failure.
// Blocking.
base::ErrorOr<void> place_files(std::vector<Placement> const&);

}
