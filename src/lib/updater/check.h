#pragma once

// The update check: ask each endpoint for a manifest, decide whether its
// version is newer, and keep the offer as a pending update named by a rid.

#include <base/error_or.h>
#include "src/lib/updater/config.h"
#include "src/lib/updater/http.h"
#include "src/lib/updater/manifest.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::updater {

struct AppInfo {
    std::string name;                     // product name, names the temporary files
    std::string version;                  // the running version, "2.4.0"
    std::vector<std::string> launch_args; // without the program path
};

// Everything download and installation need, fixed when the offer was made.
struct PendingUpdate {
    std::string app_name;
    std::string current_version;
    std::string target;
    semver::Version version;
    std::optional<std::string> date; // RFC 3339, as answered
    PackageSource package;
    std::optional<std::string> notes;
    nlohmann::ordered_json raw_json;
    InstallMode install_mode { InstallMode::Passive };
    std::vector<std::string> installer_args;
    std::vector<std::string> launch_args;
};

// The check's own options: request options ("headers", "timeout" in
// milliseconds, "proxy"), "target" in place of this build's target (in the
// address and the platform key), and "allowDowngrades" (an older version is
// offered too).
struct CheckOptions {
    RequestOptions request;
    std::optional<std::string> target;
    bool allow_downgrades { false };
};

// The call's arguments; a value of the wrong type is an error naming its key.
base::ErrorOr<CheckOptions> check_options_from_json(nlohmann::json const& args);
// "headers" and "timeout" of a download call.
base::ErrorOr<RequestOptions> request_options_from_json(nlohmann::json const& args, std::string_view command);

// Blocking: run on a thread that may wait. An empty result means no update.
base::ErrorOr<std::optional<PendingUpdate>> check_for_update(UpdaterConfig const&, AppInfo const&,
    TlsTrust trust = build_trust(), CheckOptions const& = {});

// {"rid","currentVersion","version","date","body","rawJson"}, in this order.
nlohmann::ordered_json check_answer_json(std::uint32_t rid, PendingUpdate const&);

// The page's pending updates and downloaded packages, one rid space as a
// resource table has. Keep one per page. Any thread.
class PendingUpdates {
public:
    std::uint32_t add(PendingUpdate);
    base::ErrorOr<PendingUpdate> find(std::uint32_t rid) const;

    using Package = std::shared_ptr<std::vector<std::uint8_t> const>;
    std::uint32_t add_package(std::vector<std::uint8_t>);
    base::ErrorOr<Package> find_package(std::uint32_t rid) const;

private:
    mutable std::mutex m_mutex;
    std::uint32_t m_next_rid { 1 };
    std::map<std::uint32_t, PendingUpdate> m_updates;
    std::map<std::uint32_t, Package> m_packages;
};

}
