#include <shell/builtins.h>
#include <shell/services/app_info.h>
#include <shell/services/event.h>
#include <shell/services/path.h>
#include <shell/services/webview.h>
#include <shell/services/window.h>

namespace shell {

namespace {

// Granted by the standard sets but not provided by this shell: every call is
// answered as an unknown command.
class UnprovidedService final : public Service {
public:
    explicit UnprovidedService(std::string name)
        : m_name(std::move(name))
    {
    }
    std::string_view name() const override { return m_name; }
    bool handle(std::string_view, Invocation const&) override { return false; }

private:
    std::string m_name;
};

}

std::vector<std::unique_ptr<Service>> make_builtin_services()
{
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(make_app_info_service());
    services.push_back(std::make_unique<EventService>());
    services.push_back(std::make_unique<UnprovidedService>("image"));
    services.push_back(std::make_unique<UnprovidedService>("menu"));
    services.push_back(make_path_service());
    services.push_back(std::make_unique<UnprovidedService>("resources"));
    services.push_back(std::make_unique<UnprovidedService>("tray"));
    services.push_back(make_webview_service());
    services.push_back(make_window_service());
    return services;
}

}
