/*
 * Answers the page's app plugin calls from the identity in the application's context, with two
 * fixed answers; any other operation returns false, which Service::handle keeps for an unknown
 * one.
 */
#include <shell/app.h>
#include <shell/services/app_info.h>

namespace shell {

namespace {

class AppInfoService final : public Service {
public:
    std::string_view name() const override { return "app"; }
    bool handle(std::string_view operation, Invocation const& call) override
    {
        // app() needs attach to have run first; each known operation resolves once and returns
        // true.
        auto const& identity = app().context().identity;
        if (operation == "version")
            call.resolve(identity.version);
        else if (operation == "name")
            call.resolve(identity.product_name);
        else if (operation == "identifier")
            call.resolve(identity.identifier);
        else if (operation == "shell_version")
            call.resolve("1.0.0");
        else if (operation == "bundle_type")
            call.resolve(nullptr);
        else
            return false;
        return true;
    }
};

}

std::unique_ptr<Service> make_app_info_service()
{
    return std::make_unique<AppInfoService>();
}

}
