/*
 * Serves the application's scheme. A request passes a method check, a host check and path
 * unescaping, and the resulting path names an asset key that load_asset resolves. The asset is
 * wrapped in a memory stream and answered with status 200 and a fixed set of headers. Any refusal
 * finishes the request with a GError instead.
 */
#include <shell/asset_protocol.h>
#include <shell/assets.h>

#include <webkit2/webkit2.h>

#include <cstring>

namespace shell {

bool is_app_address(char const* uri)
{
    return uri && g_str_has_prefix(uri, app_origin_prefix);
}

void serve_asset(WebKitURISchemeRequest* request, AssetLookup assets)
{
    // Every refusal finishes the request with an error and the caller returns at once, so the
    // request is finished exactly once on each path.
    auto fail = [&](int code, char const* text) {
        g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, text);
        webkit_uri_scheme_request_finish_error(request, error);
    };

    char const* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0)
        return fail(G_IO_ERROR_PERMISSION_DENIED, "method not allowed");

    g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (!uri || g_strcmp0(g_uri_get_host(uri), asset_host) != 0)
        return fail(G_IO_ERROR_NOT_FOUND, "not found");
    g_autofree char* path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
    if (!path)
        return fail(G_IO_ERROR_NOT_FOUND, "not found");
    // An empty path and "/" both become "/index.html"; any other path is the key as unescaped, so
    // "/css/a%20b.css" looks up "/css/a b.css".
    std::string key = (!*path || std::strcmp(path, "/") == 0) ? "/index.html" : path;

    auto asset = load_asset(assets, key);
    if (!asset)
        return fail(G_IO_ERROR_NOT_FOUND, "not found");

    // No copy: stored files are served from the executable's data, decoded
    // ones hand their buffer over.
    g_autoptr(GBytes) bytes = nullptr;
    if (asset->decoded.empty()) {
        bytes = g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
    } else {
        // The vector is moved to the heap so its buffer lives as long as the GBytes does; the free
        // function deletes it when the last reference is dropped.
        auto* decoded = new std::vector<std::uint8_t>(std::move(asset->decoded));
        bytes = g_bytes_new_with_free_func(decoded->data(), decoded->size(),
            [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, decoded);
    }
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // These headers replace the response's own, the type included; under
    // nosniff a stylesheet without its type is dropped.
    soup_message_headers_append(headers, "Content-Type", std::string(asset->mime_type).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The application renders only as the top frame or inside its own frames.
    soup_message_headers_append(headers, "X-Frame-Options", "SAMEORIGIN");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}
