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

enum class AssetStorage {
    Brotli, // compressed at build time, decoded when served
    Stored, // kept as it is (fonts and pictures are compressed already)
};

struct EmbeddedAsset {
    std::string_view key;
    std::string_view mime_type;
    std::span<const std::uint8_t> data; // as stored
    std::size_t size { 0 };             // once decoded
    AssetStorage storage { AssetStorage::Brotli };
};

using AssetLookup = EmbeddedAsset const* (*)(std::string_view key);

struct Icon {
    int width { 0 };
    int height { 0 };
    std::span<const std::uint8_t> rgba;
};

struct AppContext {
    Identity identity;
    std::vector<WindowConfig> windows;
    nlohmann::json plugins = nlohmann::json::object(); // service settings by service name
    PermissionSet permissions;
    AssetLookup assets { nullptr };
    Icon default_icon;
};

}
