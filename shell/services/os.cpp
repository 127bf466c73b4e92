/*
 * Builds the OS record from fixed Linux values plus uname. The record reaches the page two ways:
 * as a frozen global set by a page script, and as one operation per field. locale is read from
 * GLib's language list on each call.
 */
#include <shell/services/os.h>

#include <glib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <regex>

namespace shell {

OsInfo read_os_info()
{
    // If uname fails, version stays "Unknown" and arch stays "x86_64".
    OsInfo info { "\n", "linux", "linux", "unix", "Unknown", "x86_64", "" };
    utsname name {};
    if (uname(&name) == 0) {
        // The kernel release as three numbers joined by ".".
        std::cmatch match;
        // A release of "6.8.0-45-generic" gives "6.8.0", and "5.15" gives "5.15.0". A release that
        // does not start with digits keeps "Unknown".
        if (std::regex_search(name.release, match, std::regex(R"(^(\d+)\.(\d+)(?:\.(\d+))?)")))
            info.version = match[1].str() + "." + match[2].str() + "." + (match[3].matched ? match[3].str() : "0");
        // arch is the machine name exactly as uname reports it.
        info.arch = name.machine;
    }
    return info;
}

static nlohmann::json to_json(OsInfo const& info)
{
    return {
        { "eol", info.eol },
        { "os_type", info.os_type },
        { "platform", info.platform },
        { "family", info.family },
        { "version", info.version },
        { "arch", info.arch },
        { "exe_extension", info.exe_extension },
    };
}

std::string os_info_script(OsInfo const& info)
{
    // The JSON dump serves as a JavaScript literal. A frozen value in a non-writable,
    // non-configurable property keeps page code from replacing or changing the record.
    return "Object.defineProperty(window, '__shell_os', { value: Object.freeze(" + to_json(info).dump()
        + "), writable: false, configurable: false, enumerable: false });\n";
}

namespace {

class OsService final : public Service {
public:
    explicit OsService(OsInfo info)
        : m_info(std::move(info))
    {
    }
    std::string_view name() const override { return "os"; }
    std::string page_script() const override { return os_info_script(m_info); }
    bool handle(std::string_view operation, Invocation const& call) override
    {
        if (operation == "os_type")
            call.resolve(m_info.os_type);
        else if (operation == "platform")
            call.resolve(m_info.platform);
        else if (operation == "family")
            call.resolve(m_info.family);
        else if (operation == "version")
            call.resolve(m_info.version);
        else if (operation == "arch")
            call.resolve(m_info.arch);
        else if (operation == "exe_extension")
            call.resolve(m_info.exe_extension);
        else if (operation == "locale") {
            char const* const* names = g_get_language_names();
            // With no language names, the locale falls back to "C".
            std::string locale = names && names[0] ? names[0] : "C";
            if (auto dot = locale.find('.'); dot != std::string::npos)
                locale.resize(dot);
            std::replace(locale.begin(), locale.end(), '_', '-');
            // "en_US.UTF-8" becomes "en-US", and a "C" locale answers null.
            call.resolve(locale == "C" ? nlohmann::json(nullptr) : nlohmann::json(locale));
        } else
            return false;
        return true;
    }

private:
    OsInfo m_info;
};

}

std::unique_ptr<Service> make_os_service(OsInfo info)
{
    return std::make_unique<OsService>(std::move(info));
}

}
