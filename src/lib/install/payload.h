#pragma once

// The files an installer carries: appended to the installer's own program
// file, so one ELF file is the whole package. The layout, after the ELF:
//   entries: u32 path length, path, u32 mode, u64 size, bytes
//   trailer: the mark below, u64 offset of the first entry, u64 entry count
// Numbers are little-endian. Paths are relative to the install prefix.
// Plain functions: any thread.

#include <base/error_or.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::install {

struct PackedFile {
    std::string path; // "bin/velmora"
    std::uint32_t mode { 0644 };
    std::vector<std::uint8_t> bytes;
};

// Old readers look for this mark; a new layout takes a new mark.
inline constexpr std::string_view payload_mark = "velmora-payload1";
inline constexpr std::size_t max_packed_files = 64;
inline constexpr std::size_t max_packed_path = 512;

// A path a package may carry: relative, no "." or ".." or empty parts.
bool is_packable_path(std::string_view);

// The installer program followed by its files, as one package.
base::ErrorOr<std::vector<std::uint8_t>> make_package(std::span<std::uint8_t const> installer, std::vector<PackedFile> const&);

// The files at the end of a package (the installer's own program file).
base::ErrorOr<std::vector<PackedFile>> read_payload(std::span<std::uint8_t const> package);

}
