#pragma once

// The constant description of an application that the shell needs before it
// opens a window. The program fills it; the shell only reads it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

// Where the built front end came from; the running program serves only the
// embedded files.
struct BuildSettings {
    std::string frontend_dist;
    std::string dev_url;
};

struct Bundle {
    std::vector<std::string> icons; // paths relative to the configuration
};

// What the package information beside the configuration says.
struct PackageInfo {
    std::string name;
    std::string version;
};

struct WindowConfig {
    std::string label;
    std::string url; // an asset path such as "index.html"
    std::string title;
    int width { 800 };
    int height { 600 };
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> max_width;
    std::optional<int> max_height;
    bool decorations { true };
    bool transparent { false };
    bool shadow { true };
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool visible { true };
    bool focus { true };
    bool fullscreen { false };
    bool maximized { false };
    bool always_on_top { false };
    bool drag_drop { true };
    bool incognito { false };
    bool zoom_hotkeys { false };
    bool devtools { false };
};

struct Security {
    std::optional<std::string> content_security_policy; // none: served without one
    bool global_api_object { false };
    bool asset_protocol { false };
};

// A scope is a list of patterns; what a pattern means depends on the service
// (paths for the file system, addresses for the opener).
struct Scope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;

    bool empty() const { return allow.empty() && deny.empty(); }
};

struct Grant {
    std::string command; // "plugin:<service>|<operation>"
    std::optional<Scope> scope;
};

struct PermissionSet {
    std::vector<std::string> windows; // labels the set applies to
    std::vector<Grant> grants;
    std::map<std::string, Scope> global_scopes; // by service name
};

struct EmbeddedAsset {
    std::string_view key;
    std::string_view mime_type;
    std::span<const std::uint8_t> compressed; // brotli
    std::size_t size { 0 };
};

using AssetLookup = EmbeddedAsset const* (*)(std::string_view key);

struct Icon {
    int width { 0 };
    int height { 0 };
    std::span<const std::uint8_t> rgba;
};

struct AppContext {
    Identity identity;
    BuildSettings build;
    Bundle bundle;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    Security security;
    nlohmann::json plugins = nlohmann::json::object(); // service settings by service name
    PermissionSet permissions;
    AssetLookup assets { nullptr };
    Icon default_icon;
};

}
