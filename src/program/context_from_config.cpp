/*
 * Builds the shell's application context from two JSON texts compiled into the program: the app
 * configuration and the permission list. Each text first has its @...@ placeholders replaced by
 * build settings, then is parsed with exceptions off. Field reads use at() and get(), whose json
 * exceptions are caught once and returned as an error. Windows, plugin settings and grants are
 * kept, while some sections are read only to check their shape. The embedded assets and a 32 by 32
 * icon are attached last.
 */
#include "src/program/context_from_config.h"

#include "config/settings.h"
#include "config_sources.h"
#include "embedded_assets.h"
#include "src/lib/semver/semver.h"

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

using nlohmann::json;

std::string substitute(std::string text)
{
    // After each replacement the search resumes past the inserted value, so a value containing its
    // own key is not replaced again and the loop ends.
    auto replace_all = [&](std::string_view key, std::string_view value) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    };
    replace_all("@UPDATE_HOST@", settings::update_host);
    replace_all("@UPDATER_PUBLIC_KEY@", settings::updater_public_key);
    replace_all("@SHORT_SITE@", settings::short_site);
    replace_all("@WEB_SITE@", settings::web_site);
    replace_all("@HELP_SITE@", settings::help_site);
    return text;
}

// A missing or non-object scope gives an empty scope, and absent allow or deny lists default to
// empty. A non-string pattern throws, and create_context reports it.
shell::Scope scope_from(json const& value)
{
    shell::Scope scope;
    if (!value.is_object())
        return scope;
    for (auto const& pattern : value.value("allow", json::array()))
        scope.allow.push_back(pattern.get<std::string>());
    for (auto const& pattern : value.value("deny", json::array()))
        scope.deny.push_back(pattern.get<std::string>());
    return scope;
}

// Only label is required, so an object holding just a label opens index.html at 800 by 600. The
// min sizes are set only when present; otherwise WindowConfig keeps its own default.
shell::WindowConfig window_from(json const& value)
{
    shell::WindowConfig window;
    window.label = value.at("label").get<std::string>();
    window.url = value.value("url", "index.html");
    window.title = value.value("title", "");
    window.width = value.value("width", 800);
    window.height = value.value("height", 600);
    if (value.contains("minWidth"))
        window.min_width = value.at("minWidth").get<int>();
    if (value.contains("minHeight"))
        window.min_height = value.at("minHeight").get<int>();
    window.decorations = value.value("decorations", true);
    window.transparent = value.value("transparent", false);
    window.shadow = value.value("shadow", true);
    window.drag_drop = value.value("dragDropEnabled", true);
    window.incognito = value.value("incognito", false);
    window.zoom_hotkeys = value.value("zoomHotkeysEnabled", false);
    return window;
}

}

base::ErrorOr<shell::AppContext> create_context()
{
    // With exceptions off, bad JSON yields a discarded value instead of throwing, which the next
    // check catches.
    auto config = json::parse(substitute(std::string(config_sources::app_json)), nullptr, false);
    auto permissions = json::parse(substitute(std::string(config_sources::permissions_json)), nullptr, false);
    if (config.is_discarded() || permissions.is_discarded())
        return base::Error::from("the compiled configuration is not valid JSON");

    shell::AppContext context;
    try {
        context.identity.product_name = config.at("productName").get<std::string>();
        context.identity.version = config.at("version").get<std::string>();
        context.identity.identifier = config.at("identifier").get<std::string>();
        // Beyond being a string, the version must parse as a semantic version.
        if (!semver::parse(context.identity.version))
            return base::Error::from("the version " + context.identity.version + " is not a semantic version");

        // Checked, not kept: nothing at run time reads the build's folders,
        // the bundle's icons or the security section (the program serves only
        // its embedded files, without a policy header), but a configuration
        // that lacks them or holds the wrong types is still broken.
        auto const& build = config.at("build");
        (void)build.at("frontendDist").get<std::string>();
        (void)build.value("devUrl", "");
        for (auto const& icon : config.at("bundle").at("icon"))
            (void)icon.get<std::string>();

        for (auto const& window : config.at("windows"))
            context.windows.push_back(window_from(window));
        auto const& security = config.at("security");
        (void)security.at("csp");
        (void)security.value("withGlobalApi", false);
        (void)security.value("assetProtocol", false);
        context.plugins = config.at("plugins");

        auto& set = context.permissions;
        for (auto const& label : permissions.at("windows"))
            set.windows.push_back(label.get<std::string>());
        // Each plain grant becomes one unscoped command name: service app with command version
        // gives "plugin:app|version".
        for (auto const& [service, commands] : permissions.at("grants").items()) {
            for (auto const& command : commands)
                set.grants.push_back({ "plugin:" + service + "|" + command.get<std::string>(), std::nullopt });
        }
        // Each group must have a scope key, but only an object becomes a scope; any other value
        // leaves the group's commands unscoped.
        for (auto const& group : permissions.at("scopedGrants")) {
            auto service = group.at("service").get<std::string>();
            std::optional<shell::Scope> scope;
            if (group.at("scope").is_object())
                scope = scope_from(group.at("scope"));
            for (auto const& command : group.at("commands"))
                set.grants.push_back({ "plugin:" + service + "|" + command.get<std::string>(), scope });
        }
        for (auto const& [service, scope] : permissions.at("globalScopes").items())
            set.global_scopes[service] = scope_from(scope);
    } catch (json::exception const& error) {
        return base::Error::from(std::string("the compiled configuration is incomplete: ") + error.what());
    }

    context.assets = embedded_asset;
    // The icon is a 32 by 32 RGBA view over the compiled byte array, sized by the array itself.
    context.default_icon = { 32, 32, { config_sources::window_icon_rgba, sizeof config_sources::window_icon_rgba } };
    return context;
}

base::ErrorOr<shell::AppContext> context_thread_body()
{
    return create_context();
}

}
