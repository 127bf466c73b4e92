#pragma once

// The front-end files compiled into the executable.

#include <shell/context.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A file's content: a view of the executable's data for a stored file, or of
// `decoded`. Moved, never copied, so the view stays good.
struct LoadedAsset {
    std::span<const std::uint8_t> bytes;
    std::string_view mime_type;
    std::vector<std::uint8_t> decoded;

    LoadedAsset() = default;
    LoadedAsset(LoadedAsset&&) = default;
    LoadedAsset& operator=(LoadedAsset&&) = default;
    LoadedAsset(LoadedAsset const&) = delete;
    LoadedAsset& operator=(LoadedAsset const&) = delete;
};

// Any thread. Looks `key` up exactly and decompresses it when it is stored
// compressed; nothing for a key that is not in the table or whose data does
// not decompress to its size.
std::optional<LoadedAsset> load_asset(AssetLookup, std::string_view key);

// The MIME type served for a file name, by its extension; unknown types are
// served as bytes.
std::string_view mime_type_for(std::string_view file_name);

}
