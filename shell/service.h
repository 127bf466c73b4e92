#pragma once

// A service answers the page's "plugin:<name>|<operation>" calls.

#include <base/error_or.h>
#include <shell/invocation.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

class App;

class Service {
public:
    virtual ~Service() = default;

    // The application the service belongs to; set before `initialize`.
    App& app() const { return *m_app; }
    void attach(App& app) { m_app = &app; }

    virtual std::string_view name() const = 0;

    // Main thread, while the application is built, in order of registration;
    // `config` is the service's section of the context's plugin settings.
    virtual ErrorOr<void> initialize(App&, nlohmann::json const& config) { return {}; }

    // Main thread, once the window and its web view exist.
    virtual void window_created(App&) { }

    // Script placed at document start into every page of the application.
    virtual std::string page_script() const { return {}; }

    // Main thread. The permission check has passed; answer through the
    // invocation and return true, or return false for an unknown operation.
    virtual bool handle(std::string_view operation, Invocation const&) = 0;

private:
    App* m_app { nullptr };
};

}
