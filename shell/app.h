#pragma once

// The application: services, the window "main" with its web view, the
// bridge, events, and the main loop.

#include <shell/bridge/bridge.h>
#include <shell/context.h>
#include <base/error_or.h>
#include <shell/failure_counter.h>
#include <shell/invocation.h>
#include <shell/service.h>
#include <shell/xdg_folders.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

class EventService;

struct BuildOptions {
    std::vector<std::string> args; // the process's arguments, program path first
    bool automation { false };     // allow a WebDriver session to drive the web view
    std::string trusted_certificate_pem; // test builds only: a loopback server's leaf
    std::string trusted_certificate_host;
};

class App;

class Builder {
public:
    // Main thread. Services initialise in this order, after the built-in ones.
    Builder& service(std::unique_ptr<Service>);
    Builder& command_handler(CommandHandler&);
    Builder& setup(std::function<ErrorOr<void>(App&)>);

    // Main thread. Initialises GTK, the built-in services and then the
    // registered ones. A service may end the process here (a later instance).
    ErrorOr<std::unique_ptr<App>> build(AppContext, BuildOptions);

private:
    std::vector<std::unique_ptr<Service>> m_services;
    CommandHandler* m_commands { nullptr };
    std::function<ErrorOr<void>(App&)> m_setup;
};

class App final : public BridgeHost {
public:
    ~App() override;

    // Main thread. Creates the windows of the context when the loop is ready,
    // runs the set-up step, and returns the exit code when the last window
    // has closed.
    int run();

    // Main thread. Sends an event to every listener of the page; answers how many it reached.
    std::size_t emit(std::string const& event, nlohmann::json const& payload);

    // Main thread. Ends the main loop; `run` returns `code`.
    void exit(int code);

    AppContext const& context() const { return m_context; }
    std::vector<std::string> const& args() const { return m_options.args; }

    // The folders of this application (identifier under the XDG folders).
    std::filesystem::path const& data_dir() const { return m_folders.data; }
    std::filesystem::path const& state_dir() const { return m_folders.state; }
    std::filesystem::path const& cache_dir() const { return m_folders.cache; }

    GtkWidget* window() const { return m_window; }
    WebKitWebView* web_view() const { return m_web_view; }
    std::uint64_t page() const override { return m_page; }
    std::string const& start_page() const { return m_start_page; }

    // Main thread. Runs one call of the page: a service operation or one of
    // the program's commands.
    void dispatch(Invocation) override;
    // Main thread. Only the program's commands keep their place.
    std::function<void(Invocation)> keep_place(Invocation const&) override;
    bool shows_app_page() const override;

    // Internal: the entry points of the web view's signals and of channels.
    void deliver(std::uint64_t page, std::uint64_t channel, std::string const& json_text);
    void page_loaded();
    // Main thread. Records a failed web process; true when they fail too
    // often to start another.
    bool web_process_failed();
    void start();
    static App* the();
    // Main thread. The window manager asks the window to close (Alt+F4, its
    // close button): true while the page, asked, closes it itself.
    bool page_closes_window();
    // The event the page gets then; it closes the window once its work is saved.
    static constexpr char const* close_requested_event = "shell://close-requested";

private:
    friend class Builder;
    App() = default;

    ErrorOr<void> create_window(WindowConfig const&);
    void watch_web_view();
    void load_start_page(WindowConfig const&);
    static void scheme_request_cb(WebKitURISchemeRequest*, void* data);
    Service* find_service(std::string_view name) const;

    AppContext m_context;
    BuildOptions m_options;
    std::vector<std::unique_ptr<Service>> m_services;
    CommandHandler* m_commands { nullptr };
    std::function<ErrorOr<void>(App&)> m_setup;
    EventService* m_events { nullptr };

    AppFolders m_folders;

    GtkWidget* m_window { nullptr };
    WebKitWebView* m_web_view { nullptr };
    WebKitWebContext* m_web_context { nullptr };
    std::unique_ptr<Bridge> m_bridge;
    std::string m_start_page;
    std::uint64_t m_page { 0 }; // counts committed documents; 0 before the first
    FailureCounter m_web_failures { 3, std::chrono::minutes(1) };
    int m_exit_code { 0 };
    bool m_running { false };
    unsigned m_close_timer { 0 }; // a GLib source id: the page was asked to close
};

}
