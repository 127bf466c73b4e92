#pragma once

// The application's own scheme, `app://localhost/`: the front end's files
// from the executable, as the top frame's origin.

#include <shell/context.h>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

inline constexpr char asset_scheme[] = "app";
inline constexpr char asset_host[] = "localhost";
inline constexpr char app_origin_prefix[] = "app://localhost/";

// Any thread. Whether an address is one of the application's own.
bool is_app_address(char const* uri);

// Main thread. Answers a GET or HEAD of the scheme with the file of
// `assets` it names ("/" is "/index.html"), or fails it as not found.
void serve_asset(WebKitURISchemeRequest*, AssetLookup assets);

}
