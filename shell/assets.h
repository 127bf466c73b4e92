#pragma once

// The front-end files compiled into the executable.

#include <shell/context.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct LoadedAsset {
    std::vector<std::uint8_t> bytes;
    std::string_view mime_type;
};

// Any thread. Looks `key` up exactly and decompresses it; nothing for a key
// that is not in the table or whose data does not decompress to its size.
std::optional<LoadedAsset> load_asset(AssetLookup, std::string_view key);

// The MIME type served for a file name, by its extension; unknown types are
// served as bytes.
std::string_view mime_type_for(std::string_view file_name);

}
