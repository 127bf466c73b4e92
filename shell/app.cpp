/*
 * Assembles the application and runs its window's life on the GTK main loop. Builder::build sets
 * up the process, makes the App, publishes it as s_app and attaches and initializes the built-in
 * services followed by the added ones; run enters gtk_main, and its first idle turn calls start,
 * which creates each window, then calls each service's window_created and the setup step. Calls
 * from the page reach dispatch, which checks the ACL for service commands, while answers come back
 * through deliver_to_page and are dropped once the page has changed. A close asks the page first,
 * with a timer as fallback.
 */
#include <shell/app.h>
#include <shell/automation.h>
#include <shell/asset_protocol.h>
#include <shell/builtins.h>
#include <shell/crash_policy.h>
#include <shell/dialogs.h>
#include <shell/file_drop.h>
#include <shell/navigation_policy.h>
#include <shell/page_delivery.h>
#include <shell/process_setup.h>
#include <shell/services/event.h>
#include <shell/setup_failure.h>
#include <shell/tasks.h>
#include <shell/window_setup.h>
#include <base/service_command.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {

// The one App that C callbacks and other threads reach; set in build before any service is
// attached, cleared by that App's destructor.
App* s_app = nullptr;

// Each commit counts as a new page unless return_to_app reports true, so answers meant for an
// earlier page are dropped by deliver.
void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* app = static_cast<App*>(data);
    if (return_to_app(view, app->start_page()))
        return;
    app->page_loaded();
}

// Returning TRUE stops GTK from destroying the window, leaving the close to the page.
gboolean window_delete_cb(GtkWidget*, GdkEvent*, gpointer data)
{
    return static_cast<App*>(data)->page_closes_window() ? TRUE : FALSE;
}

// A page that was asked and did not close the window in time (its thread
// stopped) no longer keeps it open.
constexpr unsigned page_close_seconds = 6;

// The window pointer is weak and reads null when the window was already destroyed.
gboolean close_late_cb(gpointer data)
{
    auto* app = static_cast<App*>(data);
    if (app->window())
        gtk_widget_destroy(app->window());
    return G_SOURCE_REMOVE;
}

void window_destroy_cb(GtkWidget*, gpointer data)
{
    static_cast<App*>(data)->exit(0);
}

// Runs on the first idle turn inside gtk_main, so m_running is already true and an exit called
// during start quits the loop.
gboolean loop_ready_cb(gpointer data)
{
    auto* app = static_cast<App*>(data);
    app->start();
    return G_SOURCE_REMOVE;
}

}

// Any thread may call this: off the main thread the text is moved into a task for the main loop,
// which looks s_app up again when it runs in case the App is gone by then.
void deliver_to_page(std::uint64_t page, std::uint64_t channel, std::string json_text)
{
    if (is_main_thread()) {
        if (s_app)
            s_app->deliver(page, channel, json_text);
        return;
    }
    run_on_main([page, channel, text = std::move(json_text)] {
        if (s_app)
            s_app->deliver(page, channel, text);
    });
}

Builder& Builder::service(std::unique_ptr<Service> service)
{
    m_services.push_back(std::move(service));
    return *this;
}

// Kept by address, so the handler must outlive the App built from it.
Builder& Builder::command_handler(CommandHandler& handler)
{
    m_commands = &handler;
    return *this;
}

Builder& Builder::setup(std::function<ErrorOr<void>(App&)> step)
{
    m_setup = std::move(step);
    return *this;
}

ErrorOr<std::unique_ptr<App>> Builder::build(AppContext context, BuildOptions options)
{
    auto process = set_up_process(context.identity, context.windows);
    if (process.is_error())
        return process.error();

    // s_app is set before the services attach so App::the works during initialize; if build fails
    // afterwards, the App is destroyed and its destructor clears s_app again.
    std::unique_ptr<App> app(new App());
    s_app = app.get();
    app->m_context = std::move(context);
    app->m_options = std::move(options);
    app->m_commands = m_commands;
    app->m_setup = std::move(m_setup);
    app->m_bridge = std::make_unique<Bridge>(*app);
    auto const& identifier = app->m_context.identity.identifier;
    app->m_folders = { user_data_dir(identifier), user_state_dir(identifier), user_cache_dir(identifier) };

    // Built-ins come first, so on a duplicated name find_service returns the built-in one.
    app->m_services = make_builtin_services();
    for (auto& service : m_services)
        app->m_services.push_back(std::move(service));
    m_services.clear();

    for (auto& service : app->m_services) {
        if (service->name() == "event")
            app->m_events = static_cast<EventService*>(service.get());
        auto const& plugins = app->m_context.plugins;
        // Each service gets the plugins entry under its own name, or an empty object; attach
        // precedes initialize, and the first failure stops the build with the service's name in
        // the text.
        nlohmann::json config = nlohmann::json::object();
        if (plugins.is_object() && plugins.contains(std::string(service->name())))
            config = plugins.at(std::string(service->name()));
        service->attach(*app);
        auto result = service->initialize(*app, config);
        if (result.is_error())
            return Error::from("service " + std::string(service->name()) + ": " + result.error_text());
    }
    return app;
}

App* App::the()
{
    return s_app;
}

App::~App()
{
    // The close timer and both weak pointers refer to this App's members; left in place, they
    // would run or write into freed memory.
    if (m_close_timer)
        g_source_remove(m_close_timer);
    if (s_app == this)
        s_app = nullptr;
    if (m_web_view)
        g_object_remove_weak_pointer(G_OBJECT(m_web_view), reinterpret_cast<gpointer*>(&m_web_view));
    if (m_window)
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
}

int App::run()
{
    watch_for_start_failure([] { return s_app ? s_app->window() : nullptr; });
    m_running = true;
    g_idle_add(loop_ready_cb, this);
    gtk_main();
    m_running = false;
    return m_exit_code;
}

void App::start()
{
    for (auto const& window : m_context.windows) {
        auto created = create_window(window);
        if (created.is_error())
            setup_failure(created.error_text());
    }
    for (auto& service : m_services)
        service->window_created(*this);
    if (m_setup) {
        auto result = m_setup(*this);
        if (result.is_error())
            setup_failure(result.error_text());
    }
}

// The page holds changes back for a quiet moment, which a close from the
// window manager would lose: it is asked, saves them and closes the window
// itself. Asked again meanwhile, or with no page listening, the window closes.
bool App::page_closes_window()
{
    if (m_close_timer)
        return false;
    // emit returns the number of listeners reached; with none, returning false lets GTK close the
    // window at once.
    if (emit(close_requested_event, nullptr) == 0)
        return false;
    // The lambda zeroes m_close_timer before destroying the window, so the destructor does not
    // remove a source that already ended.
    m_close_timer = g_timeout_add_seconds(page_close_seconds, [](gpointer data) {
        static_cast<App*>(data)->m_close_timer = 0;
        return close_late_cb(data);
    }, this);
    return true;
}

void App::exit(int code)
{
    m_exit_code = code;
    // Outside the running loop only the code is recorded; run returns whichever code was set last.
    if (m_running && gtk_main_level() > 0)
        gtk_main_quit();
}

Service* App::find_service(std::string_view name) const
{
    for (auto const& service : m_services) {
        if (service->name() == name)
            return service.get();
    }
    return nullptr;
}

std::size_t App::emit(std::string const& event, nlohmann::json const& payload)
{
    return m_events ? m_events->emit(event, payload) : 0;
}

bool App::web_process_failed()
{
    return m_web_failures.record(FailureCounter::Clock::now());
}

void App::page_loaded()
{
    ++m_page;
    m_bridge->page_changed();
    if (m_events)
        m_events->page_changed(m_page);
}

void App::deliver(std::uint64_t page, std::uint64_t channel, std::string const& json_text)
{
    // Stale page numbers and pages away from the app's own address get nothing.
    if (page != m_page || !shows_app_page())
        return;
    m_bridge->deliver(m_web_view, channel, json_text);
}

bool App::shows_app_page() const
{
    return m_web_view && is_app_address(webkit_web_view_get_uri(m_web_view));
}

namespace {

// Runs `run` for a call; a failure it throws is the call's answer.
template<typename Run>
void guarded(std::string const& command, Responder const& responder, Run run)
{
    // A JSON type error gets a fixed text naming the command; any other exception becomes "the
    // call failed".
    try {
        run();
    } catch (nlohmann::json::exception const&) {
        // A value of another type than the operation reads; the library's
        // own text says nothing to the page.
        responder.reject("invalid args for command `" + command + "`: a value has the wrong type");
    } catch (...) {
        responder.reject("the call failed");
    }
}

}

void App::dispatch(Invocation invocation)
{
    auto const& command = invocation.command;
    guarded(command, invocation.responder, [&] {
        // Only service commands pass the ACL, always with a Local origin; the resolved scopes ride
        // on the invocation for the service to check targets against. Other commands go to the
        // command handler unchecked.
        if (auto call = base::parse_service_command(command)) {
            auto scopes = check_permission(m_context.permissions, command, invocation.window_label, Origin::Local);
            if (scopes.is_error())
                return invocation.reject(scopes.error_text());
            invocation.scopes = scopes.release_value();
            Service* service = find_service(call->service);
            if (!service || !service->handle(call->operation, invocation))
                invocation.reject("Command " + command + " not found");
            return;
        }
        if (!m_commands || !m_commands->handle_command(invocation))
            invocation.reject("Command " + command + " not found");
    });
}

std::function<void(Invocation)> App::keep_place(Invocation const& invocation)
{
    // A service call is checked and run once whole, like any other.
    if (!m_commands || base::parse_service_command(invocation.command))
        return {};
    // An empty function means the call is not held; a failure thrown while asking the handler
    // answers the call through guarded and also leaves run empty.
    std::function<void(Invocation)> run;
    guarded(invocation.command, invocation.responder, [&] { run = m_commands->keep_place(invocation); });
    if (!run)
        return {};
    return [run = std::move(run)](Invocation whole) {
        // Command and responder are copied first because whole is moved into run, and guarded
        // still needs them to reject.
        auto const command = whole.command;
        auto const responder = whole.responder;
        guarded(command, responder, [&] { run(std::move(whole)); });
    };
}

void App::scheme_request_cb(WebKitURISchemeRequest* request, void* data)
{
    auto* app = static_cast<App*>(data);
    if (Bridge::is_call(request))
        return app->m_bridge->scheme_call(request);
    serve_asset(request, app->m_context.assets);
}

ErrorOr<void> App::create_window(WindowConfig const& config)
{
    check_web_view_helpers();
    prepare_folders(m_folders, config.incognito);

    // The context carries the scheme handler for both bridge calls and assets; a failure here ends
    // window creation before any widget exists.
    auto web_context = make_web_context(config, m_folders, { m_options.trusted_certificate_pem, m_options.trusted_certificate_host }, scheme_request_cb, this);
    if (web_context.is_error())
        return web_context.error();
    m_web_context = web_context.release_value();
    if (m_options.automation)
        allow_automation(m_web_context, *this);

    // The bridge's script comes first, then each service's in service order, and the bridge
    // listens on the manager before the view is made with it.
    std::string scripts = m_bridge->page_script();
    for (auto const& service : m_services)
        scripts += service->page_script();
    WebKitUserContentManager* content = make_page_scripts(scripts);
    m_bridge->listen(content);

    m_web_view = make_web_view(m_web_context, content, config, m_options.automation);
    // Closing the window frees both while answers may still be queued.
    g_object_add_weak_pointer(G_OBJECT(m_web_view), reinterpret_cast<gpointer*>(&m_web_view));
    watch_web_view();

    // A weak pointer here too: after the window's destroy, m_window reads null, which
    // close_late_cb and the destructor rely on.
    m_window = make_window(config, m_context.default_icon);
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    if (config.transparent)
        make_see_through(m_window, m_web_view);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_web_view));
    if (!config.decorations)
        resize_from_edges(m_window, m_web_view);
    // Window settings GTK has nothing for: `shadow` (an undecorated X window
    // gets its shadow, if any, from the window manager) and `zoom_hotkeys`
    // (WebKitGTK binds no zoom keys; zoom changes only through its API).
    if (config.drag_drop)
        take_file_drops(m_web_view, *this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(window_delete_cb), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(window_destroy_cb), this);
    if (config.maximized)
        gtk_window_maximize(GTK_WINDOW(m_window));
    if (config.fullscreen)
        gtk_window_fullscreen(GTK_WINDOW(m_window));

    // Loading starts last, after load-changed is connected, so the first commit is counted.
    load_start_page(config);
    return {};
}

void App::watch_web_view()
{
    hold_to_app(m_web_view);
    g_signal_connect(m_web_view, "load-changed", G_CALLBACK(load_changed_cb), this);
    recover_web_process(m_web_view, *this);
}

void App::load_start_page(WindowConfig const& config)
{
    // m_start_page keeps config.url without the origin prefix, for load_changed_cb to pass to
    // return_to_app.
    m_start_page = config.url;
    std::string start = std::string(app_origin_prefix) + config.url;
    webkit_web_view_load_uri(m_web_view, start.c_str());
    // Shown at once: only a mapped web view draws, so shown at the page's
    // first commit its first frame came about a fifth later. Until then the
    // see-through window shows nothing of its own, and a web process that
    // fails at once hides it again for the Error dialog.
    if (config.visible) {
        gtk_widget_show_all(m_window);
        if (config.focus)
            gtk_widget_grab_focus(GTK_WIDGET(m_web_view));
    }
}

}
