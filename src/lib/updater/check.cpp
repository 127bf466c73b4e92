/*
 * Reads the check's options from JSON, runs the update check, and keeps offers and packages in a
 * table keyed by rid. check_for_update validates the config, parses the running version and asks
 * each endpoint in turn until a manifest parses. It then compares versions and builds a
 * PendingUpdate. check_answer_json turns that update into the answer, and PendingUpdates stores
 * updates and packages under fresh rids.
 */
#include "src/lib/updater/check.h"

#include <base/bounded_json.h>
#include <base/error_or.h>

namespace velmora::updater {

namespace {

// Gives every option error the same shape, naming the key and the command.
base::Error invalid(std::string_view key, std::string_view command, std::string_view reason)
{
    return base::Error::from("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason));
}

}

base::ErrorOr<RequestOptions> request_options_from_json(nlohmann::json const& args, std::string_view command)
{
    RequestOptions options;
    // Anything that is not an object, null included, means all defaults rather than an error.
    if (!args.is_object())
        return options;
    if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
        if (!it->is_object())
            return invalid("headers", command, "expected an object of texts");
        // Each name and text must pass is_valid_header; the first bad one fails the whole call.
        for (auto const& [name, value] : it->items()) {
            if (!value.is_string() || !is_valid_header(name, value.get<std::string>()))
                return invalid("headers", command, "`" + name + "` is not a valid header");
            options.headers.emplace_back(name, value.get<std::string>());
        }
    }
    if (auto it = args.find("timeout"); it != args.end() && !it->is_null()) {
        // The timeout must be an unsigned integer of at most one year in milliseconds,
        // 31,536,000,000; negative and fractional numbers are refused.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 365ull * 24 * 3600 * 1000)
            return invalid("timeout", command, "expected a number of milliseconds");
        options.timeout = std::chrono::milliseconds(it->get<std::uint64_t>());
    }
    return options;
}

base::ErrorOr<CheckOptions> check_options_from_json(nlohmann::json const& args)
{
    CheckOptions options;
    // Request options are read first, so a bad header or timeout is reported under the "check"
    // command before the check's own keys are read.
    options.request = TRY(request_options_from_json(args, "check"));
    if (!args.is_object())
        return options;
    // An absent or null key leaves `out` untouched; a text holding a zero byte is refused like a
    // value that is not a text.
    auto text = [&](char const* key, std::optional<std::string>& out) -> base::ErrorOr<void> {
        auto it = args.find(key);
        if (it == args.end() || it->is_null())
            return {};
        if (!it->is_string() || it->get<std::string>().find('\0') != std::string::npos)
            return invalid(key, "check", "expected a text");
        out = it->get<std::string>();
        return {};
    };
    TRY(text("proxy", options.request.proxy));
    TRY(text("target", options.target));
    if (auto it = args.find("allowDowngrades"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean())
            return invalid("allowDowngrades", "check", "expected true or false");
        options.allow_downgrades = it->get<bool>();
    }
    return options;
}

base::ErrorOr<std::optional<PendingUpdate>> check_for_update(UpdaterConfig const& config, AppInfo const& app, TlsTrust trust,
    CheckOptions const& options)
{
    TRY(validate_config(config));
    semver::Version current;
    current = TRY(semver::parse(app.version));

    auto agent = user_agent();
    std::string const target = options.target.value_or(std::string(host_target));
    RequestOptions request = options.request;
    // Redirects to http are allowed only when the config's transport is DangerousAllowInsecure.
    request.redirects_to_http = config.transport == Transport::DangerousAllowInsecure;
    std::optional<Manifest> manifest;
    std::optional<base::Error> last_error;
    // Endpoints are tried in order; a fetch or manifest error is kept and the next endpoint is
    // tried.
    for (auto const& endpoint : config.endpoints) {
        std::string url;
        url = TRY(manifest_url(endpoint, app.version, target));
        auto response = fetch_manifest(url, agent, trust, request);
        if (response.is_error()) {
            last_error = response.error();
            continue;
        }
        auto status = response.value().status;
        // A status outside 2xx moves on without recording an error. If no endpoint succeeds, the
        // result is an earlier kept error when there is one, otherwise the "Could not fetch"
        // error.
        if (status < 200 || status > 299)
            continue;
        // 204 ends the check at once with no update, and later endpoints are not asked.
        if (status == 204)
            return std::optional<PendingUpdate> {};
        // An update host is outside input: its nesting is bound before the
        // manifest is walked or copied.
        auto json = base::parse_json_text<nlohmann::ordered_json>(response.value().body);
        // A body that is not JSON fails the whole check instead of moving to the next endpoint.
        if (json.is_error())
            return base::Error::from("error decoding response body: " + json.error_text());
        auto parsed = parse_manifest(json.value());
        if (parsed.is_error()) {
            last_error = parsed.error();
            continue;
        }
        manifest = parsed.release_value();
        // A success clears the errors of earlier endpoints.
        last_error.reset();
        break;
    }
    // For example, if the first endpoint fails to fetch and the second answers 404, the first
    // endpoint's error is returned.
    if (last_error)
        return *last_error;
    if (!manifest)
        return base::Error::from("Could not fetch a valid release JSON from the remote");

    // Equal versions are never offered. With current 2.4.0 and manifest 2.3.0, an update is
    // offered only when allowDowngrades is set.
    bool offered = semver::is_newer(manifest->version, current) || (options.allow_downgrades && semver::is_newer(current, manifest->version));
    if (!offered)
        return std::optional<PendingUpdate> {};

    PendingUpdate update;
    // The package key is the target and the host arch joined by "-".
    update.package = TRY(package_for(*manifest, target + "-" + std::string(host_arch)));
    if (manifest->pub_date) {
        auto formatted = format_rfc3339(*manifest->pub_date);
        // The manifest's date is formatted as RFC 3339; a formatting failure fails the whole
        // check.
        if (formatted.is_error())
            return base::Error::from("Failed to format date");
        update.date = formatted.release_value();
    }
    update.app_name = app.name;
    update.current_version = app.version;
    update.target = target;
    update.version = manifest->version;
    update.notes = manifest->notes;
    update.raw_json = std::move(manifest->raw);
    update.install_mode = config.install_mode;
    update.installer_args = config.installer_args;
    update.launch_args = app.launch_args;
    return std::optional<PendingUpdate> { std::move(update) };
}

nlohmann::ordered_json check_answer_json(std::uint32_t rid, PendingUpdate const& update)
{
    nlohmann::ordered_json answer;
    answer["rid"] = rid;
    answer["currentVersion"] = update.current_version;
    answer["version"] = update.version.to_string();
    // A missing date or missing notes become JSON null, so every key is present.
    answer["date"] = update.date ? nlohmann::ordered_json(*update.date) : nlohmann::ordered_json(nullptr);
    answer["body"] = update.notes ? nlohmann::ordered_json(*update.notes) : nlohmann::ordered_json(nullptr);
    answer["rawJson"] = update.raw_json;
    return answer;
}

std::uint32_t PendingUpdates::add(PendingUpdate update)
{
    std::lock_guard lock(m_mutex);
    // Updates and packages take rids from the same m_next_rid, so a rid names at most one of them;
    // find and find_package each look only in their own map.
    auto rid = m_next_rid++;
    m_updates.emplace(rid, std::move(update));
    return rid;
}

base::ErrorOr<PendingUpdate> PendingUpdates::find(std::uint32_t rid) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_updates.find(rid);
    if (it == m_updates.end())
        return base::Error::from("resource id " + std::to_string(rid) + " is invalid");
    // The entry stays in the table; the caller gets its own copy.
    return it->second;
}

std::uint32_t PendingUpdates::add_package(std::vector<std::uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    auto rid = m_next_rid++;
    m_packages.emplace(rid, std::make_shared<std::vector<std::uint8_t> const>(std::move(bytes)));
    return rid;
}

base::ErrorOr<PendingUpdates::Package> PendingUpdates::find_package(std::uint32_t rid) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_packages.find(rid);
    if (it == m_packages.end())
        return base::Error::from("resource id " + std::to_string(rid) + " is invalid");
    // Only the shared pointer is returned, so the bytes are shared with the table and are const
    // through it.
    return it->second;
}

}
