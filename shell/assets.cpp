/*
 * Turns a table entry into a file's content: stored entries are viewed in place, and compressed
 * ones are Brotli-decoded into a buffer the result owns. Either way the declared size is checked.
 * MIME types come from a fixed table of name suffixes.
 */
#include <shell/assets.h>

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace shell {

std::optional<LoadedAsset> load_asset(AssetLookup lookup, std::string_view key)
{
    if (!lookup)
        return std::nullopt;
    EmbeddedAsset const* asset = lookup(key);
    if (!asset)
        return std::nullopt;
    LoadedAsset loaded;
    loaded.mime_type = asset->mime_type;
    // A stored entry whose data length differs from its declared size is rejected rather than
    // served short or long.
    if (asset->storage == AssetStorage::Stored) {
        if (asset->data.size() != asset->size)
            return std::nullopt;
        loaded.bytes = asset->data;
        return loaded;
    }
    // The buffer is sized to the declared size up front; output that would not fit fails the
    // decode, and shorter output fails the size check.
    loaded.decoded.resize(asset->size);
    size_t decoded_size = asset->size;
    auto result = BrotliDecoderDecompress(asset->data.size(), asset->data.data(), &decoded_size, loaded.decoded.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset->size)
        return std::nullopt;
    loaded.bytes = loaded.decoded;
    return loaded;
}

std::string_view mime_type_for(std::string_view file_name)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types { {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".ttf", "font/ttf" },
        { ".wasm", "application/wasm" },
        { ".txt", "text/plain; charset=utf-8" },
    } };
    for (auto const& [extension, type] : types) {
        // Matching is by suffix and case-sensitive: "app.mjs" gets the JavaScript type, while
        // "logo.PNG" falls through to bytes.
        if (file_name.size() >= extension.size() && file_name.substr(file_name.size() - extension.size()) == extension)
            return type;
    }
    return "application/octet-stream";
}

}
