/*
 * Builds and checks the updater's configuration. default_config takes it from the build's
 * settings, and config_from_json reads the service's settings section field by field with type
 * checks. validate_config refuses unusable endpoint lists before any request, and manifest_url
 * fills an endpoint template for one check. Both validation and filling go through parse_url, so
 * the address passed on is curl's normalised form.
 */
#include "src/lib/updater/config.h"

#include "config/settings.h"

#include <curl/curl.h>

#include <memory>

namespace velmora::updater {

namespace {

// These deleters let unique_ptr release curl's URL handle and the strings curl_url_get allocates,
// on every early return.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Returns the normalised URL and its (lower-case) scheme.
base::ErrorOr<std::pair<std::string, std::string>> parse_url(std::string const& text)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return base::Error::from("out of memory");
    // A text curl cannot parse is reported with the input and curl's reason.
    if (auto rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return base::Error::from(std::string("invalid URL `") + text + "`: " + curl_url_strerror(rc));
    char* raw_full = nullptr;
    char* raw_scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &raw_full, 0) != CURLUE_OK)
        return base::Error::from(std::string("invalid URL `") + text + "`");
    std::unique_ptr<char, CurlTextDeleter> full(raw_full);
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK)
        return base::Error::from(std::string("invalid URL `") + text + "`");
    std::unique_ptr<char, CurlTextDeleter> scheme(raw_scheme);
    return std::pair { std::string(full.get()), std::string(scheme.get()) };
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Build metadata carries "+", which a query would read as a blank.
std::string encode_version(std::string_view version)
{
    // Example: "2.4.0+1" becomes "2.4.0%2B1" ('+' is 0x2B: high nibble 2, low nibble B). Control
    // bytes are escaped the same way, and every other character passes unchanged.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : version) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '+') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}

UpdaterConfig default_config()
{
    UpdaterConfig config;
    // The endpoint stays a template; manifest_url fills it at check time.
    config.endpoints.push_back(std::string(settings::update_host) + "/zavez/{{target}}/{{arch}}/manifest.json");
    config.pubkey = std::string(settings::updater_public_key);
    config.install_mode = InstallMode::Passive;
    return config;
}

base::ErrorOr<UpdaterConfig> config_from_json(nlohmann::json const& section)
{
    UpdaterConfig config;
    // A missing section gives an empty configuration with no endpoints, which validate_config then
    // refuses. Install mode and transport keep the struct's defaults, Passive and SecureOnly.
    if (section.is_null())
        return config;
    if (!section.is_object())
        return base::Error::from("updater: the settings must be an object");
    // Messages name the key in camelCase, even when the alias spelling was used.
    auto fail = [](std::string const& key, std::string const& reason) {
        return base::Error::from("updater: `" + key + "` " + reason);
    };
    // Items are appended to out, so a list read into a fresh config holds exactly its items. A
    // single non-text item fails the whole list.
    auto texts = [&](nlohmann::json const& value, std::string const& key, std::vector<std::string>& out) -> base::ErrorOr<void> {
        if (!value.is_array())
            return fail(key, "must be a list of texts");
        for (auto const& item : value) {
            if (!item.is_string())
                return fail(key, "must be a list of texts");
            out.push_back(item.get<std::string>());
        }
        return {};
    };
    if (auto it = section.find("endpoints"); it != section.end()) {
        if (auto read = texts(*it, "endpoints", config.endpoints); read.is_error())
            return read.error();
    }
    if (auto it = section.find("pubkey"); it != section.end()) {
        if (!it->is_string())
            return fail("pubkey", "must be a text");
        config.pubkey = it->get<std::string>();
    }
    // If the key is absent, the transport stays SecureOnly.
    if (auto it = section.find("dangerousInsecureTransportProtocol"); it != section.end()) {
        if (!it->is_boolean())
            return fail("dangerousInsecureTransportProtocol", "must be true or false");
        config.transport = it->get<bool>() ? Transport::DangerousAllowInsecure : Transport::SecureOnly;
    }
    auto windows = section.find("windows");
    if (windows == section.end() || windows->is_null())
        return config;
    if (!windows->is_object())
        return fail("windows", "must be an object");
    // The camelCase name wins when both spellings are present.
    auto either = [&](char const* name, char const* alias) {
        auto it = windows->find(name);
        return it != windows->end() ? it : windows->find(alias);
    };
    if (auto it = either("installMode", "install-mode"); it != windows->end()) {
        // A non-text value appears in its JSON form; for example, 3 gives "updater: `installMode`
        // is 3, not one of ...".
        std::string mode = it->is_string() ? it->get<std::string>() : it->dump();
        if (mode == "passive")
            config.install_mode = InstallMode::Passive;
        else if (mode == "quiet")
            config.install_mode = InstallMode::Quiet;
        else if (mode == "basicUi")
            config.install_mode = InstallMode::BasicUi;
        else
            return fail("installMode", "is " + mode + ", not one of \"basicUi\", \"quiet\" or \"passive\"");
    }
    if (auto it = either("installerArgs", "installer-args"); it != windows->end()) {
        if (auto read = texts(*it, "installerArgs", config.installer_args); read.is_error())
            return read.error();
    }
    return config;
}

std::string user_agent()
{
    return "velmora-updater/" VELMORA_UPDATER_VERSION;
}

base::ErrorOr<void> validate_config(UpdaterConfig const& config)
{
    if (config.endpoints.empty())
        return base::Error::from("Updater does not have any endpoints set.");
    for (auto const& endpoint : config.endpoints) {
        auto parsed = parse_url(endpoint);
        if (parsed.is_error())
            return parsed.error();
        if (config.transport == Transport::SecureOnly && parsed.value().second != "https")
            return base::Error::from("The configured updater endpoint must use a secure protocol like `https`.");
    }
    return {};
}

base::ErrorOr<std::string> manifest_url(std::string_view endpoint_template, std::string_view current_version,
    std::string_view target, std::string_view arch)
{
    // The encoded spellings are replaced before the literal ones. With the defaults,
    // "/zavez/{{target}}/{{arch}}/manifest.json" becomes "/zavez/linux/x86_64/manifest.json". The
    // version is escaped first, so a "+" in it survives inside a query.
    std::string text(endpoint_template);
    auto version = encode_version(current_version);
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", target);
    replace_all(text, "%7B%7Barch%7D%7D", arch);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", target);
    replace_all(text, "{{arch}}", arch);
    // Parsing again checks the filled address, and the normalised form is what is returned.
    auto parsed = parse_url(text);
    if (parsed.is_error())
        return parsed.error();
    return parsed.value().first;
}

}
