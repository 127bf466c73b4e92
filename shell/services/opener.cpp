/*
 * Serves open_url and open_path by passing the string argument, once it passes its scope check, to
 * GIO's default handler for the address. reveal_item_in_dir is always rejected. With
 * OpenLinksOnClick::On the service also gives the page the link hand-off script; with Off its page
 * script is empty.
 */
#include <shell/app.h>
#include <shell/page_scripts.h>
#include <shell/services/opener.h>

#include <gio/gio.h>

namespace shell {

namespace {

class OpenerService final : public Service {
public:
    explicit OpenerService(OpenLinksOnClick on_click)
        : m_on_click(on_click)
    {
    }
    std::string_view name() const override { return "opener"; }
    std::string page_script() const override
    {
        return m_on_click == OpenLinksOnClick::On ? link_hand_off_script() : std::string();
    }

    bool handle(std::string_view operation, Invocation const& call) override
    {
        if (operation == "open_url") {
            // Addresses are held to the opener's scopes, the global one included.
            open(call, "url", ScopeUse::CommandAndGlobal);
        } else if (operation == "open_path") {
            // open_path has a scope of its own; the global scope must not widen it.
            open(call, "path", ScopeUse::CommandOnly);
        } else if (operation == "reveal_item_in_dir") {
            call.reject("Not allowed to reveal this path");
        } else {
            return false;
        }
        return true;
    }

private:
    static void open(Invocation const& call, char const* key, ScopeUse use)
    {
        auto it = call.args.find(key);
        if (it == call.args.end() || !it->is_string())
            return call.reject(std::string("invalid args `") + key + "` for command `" + call.command.substr(call.command.find('|') + 1) + "`: expected a string");
        std::string target = it->get<std::string>();
        // A refused target is not launched, and the rejection quotes it.
        if (!url_in_scope(call.scopes, target, use))
            return call.reject("Not allowed to open " + std::string(key) + " " + target);
        g_autoptr(GError) error = nullptr;
        // Both keys go through the URI call. If it fails without setting a GError, "cannot open"
        // is the answer.
        if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error))
            return call.reject(error ? error->message : "cannot open");
        call.resolve(nullptr);
    }

    OpenLinksOnClick m_on_click;
};

}

std::unique_ptr<Service> make_opener_service(OpenLinksOnClick on_click)
{
    return std::make_unique<OpenerService>(on_click);
}

}
