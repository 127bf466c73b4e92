#pragma once

// Updater configuration and the manifest address built from its templates.

#include <base/error_or.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::updater {

// What this build runs on; the manifest's platform key is "<target>-<arch>".
inline constexpr std::string_view host_target = "linux";
inline constexpr std::string_view host_arch = "x86_64";
inline constexpr std::string_view host_platform_key = "linux-x86_64";

enum class InstallMode {
    BasicUi,
    Quiet,
    Passive,
};

enum class Transport {
    SecureOnly,
    DangerousAllowInsecure,
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    InstallMode install_mode { InstallMode::Passive };
    std::vector<std::string> installer_args;
    Transport transport { Transport::SecureOnly };
};

// The configuration of this program, from the build's settings.
UpdaterConfig default_config();

// The service's settings section: "endpoints", "pubkey", "windows" with
// "installMode" (or "install-mode") and "installerArgs" (or
// "installer-args"), and "dangerousInsecureTransportProtocol". A value of
// the wrong type or an unknown install mode is an error.
base::ErrorOr<UpdaterConfig> config_from_json(nlohmann::json const& section);

// "name/version" of the updater component, sent as User-Agent. Kept as it is
// on purpose: the update host sees every version's checks and downloads under
// this name.
std::string user_agent();

// Refuses an empty endpoint list and, unless allowed, endpoints that are not https.
base::ErrorOr<void> validate_config(UpdaterConfig const&);

// Fills the placeholders in both their percent-encoded (path) and literal
// (query) forms and checks that the result parses as a URL.
base::ErrorOr<std::string> manifest_url(std::string_view endpoint_template, std::string_view current_version,
    std::string_view target = host_target, std::string_view arch = host_arch);

}
