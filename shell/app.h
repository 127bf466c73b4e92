#pragma once

// The application: services, the window "main" with its web view, the
// bridge, events, and the main loop.

#include <shell/burst_tidy.h>
#include <shell/context.h>
#include <base/error_or.h>
#include <shell/failure_counter.h>
#include <shell/invocation.h>
#include <shell/late_answers.h>
#include <shell/long_answers.h>
#include <shell/service.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

class EventService;
class PageReply;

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

class App {
public:
    ~App();

    // Main thread. Creates the windows of the context when the loop is ready,
    // runs the set-up step, and returns the exit code when the last window
    // has closed.
    int run();

    // Main thread. Sends an event to every listener of the page.
    void emit(std::string const& event, nlohmann::json const& payload);

    // Main thread. Ends the main loop; `run` returns `code`.
    void exit(int code);

    AppContext const& context() const { return m_context; }
    BuildOptions const& options() const { return m_options; }
    std::vector<std::string> const& args() const { return m_options.args; }

    // The folders of this application (identifier under the XDG folders).
    std::filesystem::path const& data_dir() const { return m_data_dir; }
    std::filesystem::path const& state_dir() const { return m_state_dir; }
    std::filesystem::path const& cache_dir() const { return m_cache_dir; }

    GtkWidget* window() const { return m_window; }
    WebKitWebView* web_view() const { return m_web_view; }
    std::uint64_t page() const { return m_page; }
    std::string const& start_page() const { return m_start_page; }

    // Internal: the bridge's entry points.
    void dispatch(Invocation);
    void deliver(std::uint64_t page, std::uint64_t channel, std::string const& json_text);
    void page_loaded();
    // Main thread. Records a failed web process; true when they fail too
    // often to start another.
    bool web_process_failed();
    void start();
    bool check_token(std::string const&) const;
    // Main thread. Batched calls still running when their batch answered:
    // a number for one, its answer, and the page asking for it.
    std::uint64_t expect_late();
    void late_answer(std::uint64_t id, std::string tagged);
    void wait_late(std::uint64_t id, std::unique_ptr<PageReply>);
    // Main thread. A long text answer held for the page to take in pieces:
    // the tagged answer that names it ("m<number>:<pieces>"), and one piece.
    std::string hold_long_answer(std::string text);
    void take_piece(std::uint64_t id, std::size_t index, std::unique_ptr<PageReply>);
    // Main thread. Counts one answer or message sent into the page.
    void note_page_traffic();
    // Main thread; true while the burst is still going.
    bool check_tidy();
    static App* the();

private:
    friend class Builder;
    App() = default;

    ErrorOr<void> create_window(WindowConfig const&);
    void prepare_folders(WindowConfig const&);
    Service* find_service(std::string_view name) const;

    AppContext m_context;
    BuildOptions m_options;
    std::vector<std::unique_ptr<Service>> m_services;
    CommandHandler* m_commands { nullptr };
    std::function<ErrorOr<void>(App&)> m_setup;
    EventService* m_events { nullptr };

    std::filesystem::path m_data_dir;
    std::filesystem::path m_state_dir;
    std::filesystem::path m_cache_dir;

    GtkWidget* m_window { nullptr };
    WebKitWebView* m_web_view { nullptr };
    WebKitWebContext* m_web_context { nullptr };
    std::string m_ipc_token;
    std::string m_start_page;
    std::uint64_t m_page { 0 }; // counts committed documents; 0 before the first
    FailureCounter m_web_failures { 3, std::chrono::minutes(1) };
    LateAnswers<std::unique_ptr<PageReply>> m_late;
    LongAnswers m_long;
    BurstTidy m_tidy { 1000, std::chrono::seconds(3) };
    unsigned m_tidy_source { 0 }; // a GLib source id
    int m_exit_code { 0 };
    bool m_running { false };
    bool m_show_window { true };
    bool m_focus_window { true };
};

// The folders named by the identifier under the user's XDG folders.
std::filesystem::path user_data_dir(std::string const& identifier);
std::filesystem::path user_state_dir(std::string const& identifier);
std::filesystem::path user_cache_dir(std::string const& identifier);

}
