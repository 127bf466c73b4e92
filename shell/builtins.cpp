/*
 * Supplies the shell's built-in services: app identity, path arithmetic, the main window's state
 * and actions, the web view's geometry, page events, and four named services that take no
 * operation. A call is routed by service name, then handle looks at the operation. Each handle
 * returns false for an operation it does not know, and true once it has resolved or rejected the
 * call. EventService keeps each listener with its channel. emit sends to the listeners of one
 * event, and page_changed drops those whose channel belongs to another page.
 */
#include <shell/app.h>
#include <shell/arguments.h>
#include <shell/builtins.h>
#include <shell/page_scripts.h>
#include <shell/see_through.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

namespace shell {

namespace {

// Empty when the key is absent or not a string, so a missing path and an empty one look alike.
std::string text_arg(Invocation const& call, char const* key)
{
    auto it = call.args.find(key);
    return it != call.args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class AppInfoService final : public Service {
public:
    std::string_view name() const override { return "app"; }
    bool handle(std::string_view operation, Invocation const& call) override
    {
        auto const& identity = app().context().identity;
        // Every operation but shell_version and bundle_type reads the configured identity;
        // bundle_type answers null.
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

class PathService final : public Service {
public:
    std::string_view name() const override { return "path"; }
    bool handle(std::string_view operation, Invocation const& call) override
    {
        namespace fs = std::filesystem;
        // Read up front for every operation; join and resolve take their parts from "paths"
        // instead.
        std::string path = text_arg(call, "path");
        if (operation == "join" || operation == "resolve") {
            auto parts = string_list_argument(call.args, operation, "paths");
            if (parts.is_error())
                return call.reject(parts.error_text()), true;
            // Resolve starts from the process's working directory, join from an empty path. E.g.
            // join of "a" and "../b" gives "a/../b", normalized to "b". An absolute part replaces
            // everything before it.
            fs::path joined = operation == "resolve" ? fs::current_path() : fs::path();
            for (auto const& part : parts.value())
                joined /= part;
            call.resolve(joined.lexically_normal().string());
        } else if (operation == "normalize") {
            call.resolve(fs::path(path).lexically_normal().string());
        } else if (operation == "basename") {
            std::string base = fs::path(path).filename().string();
            std::string ext = text_arg(call, "ext");
            // The suffix is cut only when something remains: "x.txt" with ".txt" gives "x", but
            // ".txt" with ".txt" stays ".txt".
            if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
                base.resize(base.size() - ext.size());
            call.resolve(base);
        } else if (operation == "dirname") {
            call.resolve(fs::path(path).parent_path().string());
        } else if (operation == "extname") {
            auto ext = fs::path(path).extension().string();
            // extension() keeps the dot: "a/b.tar.gz" gives ".gz", answered as "gz"; a name
            // without one answers "".
            call.resolve(ext.empty() ? ext : ext.substr(1));
        } else if (operation == "is_absolute") {
            call.resolve(fs::path(path).is_absolute());
        } else if (operation == "resolve_directory") {
            auto directory = base_directory(call.args.value("directory", nlohmann::json()));
            // An unknown or non-string directory name is rejected; with no path the base itself is
            // answered, and an absolute path replaces the base.
            if (!directory)
                call.reject("unknown base directory");
            else
                call.resolve((path.empty() ? *directory : *directory / path).lexically_normal().string());
        } else {
            return false;
        }
        return true;
    }

private:
    // AppConfig and AppData share the data directory; any other name gives nullopt.
    std::optional<std::filesystem::path> base_directory(nlohmann::json const& name) const
    {
        if (!name.is_string())
            return std::nullopt;
        auto text = name.get<std::string>();
        if (text == "AppConfig" || text == "AppData")
            return app().data_dir();
        if (text == "AppLocalData")
            return app().state_dir();
        if (text == "AppCache")
            return app().cache_dir();
        if (text == "Temp")
            return std::filesystem::temp_directory_path();
        if (text == "Home")
            return std::filesystem::path(g_get_home_dir());
        return std::nullopt;
    }
};

class WindowService final : public Service {
public:
    std::string_view name() const override { return "window"; }
    std::string page_script() const override { return drag_marker_script(); }

    bool handle(std::string_view operation, Invocation const& call) override
    {
        // With no window every operation is rejected, unknown ones included, since this returns
        // true before the operation is looked at.
        GtkWindow* window = app().window() ? GTK_WINDOW(app().window()) : nullptr;
        if (!window) {
            call.reject("window not found");
            return true;
        }
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        // Before the window has a GdkWindow the state is empty, so fullscreen, minimized and
        // always-on-top answer false.
        auto state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
        // Sizes are in device pixels: a window 800 wide at scale 2 answers 1600. The outer size
        // uses the frame extents and needs a GdkWindow; without one it falls back to the inner
        // size.
        auto size = [&](bool outer) {
            int width = 0, height = 0;
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
            if (outer && gdk_window) {
                GdkRectangle frame;
                gdk_window_get_frame_extents(gdk_window, &frame);
                width = frame.width;
                height = frame.height;
            } else {
                gtk_window_get_size(window, &width, &height);
            }
            return nlohmann::json { { "width", width * scale }, { "height", height * scale } };
        };
        auto position = [&] {
            int x = 0, y = 0;
            gtk_window_get_position(window, &x, &y);
            return nlohmann::json { { "x", x }, { "y", y } };
        };

        if (operation == "close") {
            // The page's own close: it saved its work already, and a close
            // through the window manager's road would ask it again.
            gtk_widget_destroy(GTK_WIDGET(window));
        } else if (operation == "minimize") {
            gtk_window_iconify(window);
        } else if (operation == "toggle_maximize" || operation == "internal_toggle_maximize") {
            // Only a resizable window toggles; otherwise nothing changes, but the call still
            // resolves null below.
            if (gtk_window_get_resizable(window)) {
                if (gtk_window_is_maximized(window))
                    gtk_window_unmaximize(window);
                else
                    gtk_window_maximize(window);
            }
        } else if (operation == "unmaximize") {
            gtk_window_unmaximize(window);
        } else if (operation == "set_fullscreen") {
            auto value = bool_argument(call.args, operation, "value");
            if (value.is_error())
                return call.reject(value.error_text()), true;
            if (value.value())
                gtk_window_fullscreen(window);
            else
                gtk_window_unfullscreen(window);
        } else if (operation == "set_see_through") {
            auto value = bool_argument(call.args, operation, "value");
            if (value.is_error())
                return call.reject(value.error_text()), true;
            // Without a web view nothing is shown, yet the call still resolves.
            if (app().web_view())
                show_see_through(app().web_view(), has_see_through_window(app().context().windows), value.value());
        } else if (operation == "start_dragging") {
            start_dragging(window);
        } else if (operation == "is_maximized") {
            // Queries resolve with their value and return at once, so they skip the null resolve
            // at the end.
            return call.resolve(gtk_window_is_maximized(window) == TRUE), true;
        } else if (operation == "is_fullscreen") {
            return call.resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0), true;
        } else if (operation == "is_minimized") {
            return call.resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0), true;
        } else if (operation == "is_visible") {
            return call.resolve(gtk_widget_is_visible(GTK_WIDGET(window)) == TRUE), true;
        } else if (operation == "is_focused") {
            return call.resolve(gtk_window_is_active(window) == TRUE), true;
        } else if (operation == "is_decorated") {
            return call.resolve(gtk_window_get_decorated(window) == TRUE), true;
        } else if (operation == "is_resizable" || operation == "is_maximizable") {
            return call.resolve(gtk_window_get_resizable(window) == TRUE), true;
        } else if (operation == "is_minimizable" || operation == "is_enabled") {
            // Answered true without asking the window.
            return call.resolve(true), true;
        } else if (operation == "is_closable") {
            return call.resolve(gtk_window_get_deletable(window) == TRUE), true;
        } else if (operation == "is_always_on_top") {
            return call.resolve((state & GDK_WINDOW_STATE_ABOVE) != 0), true;
        } else if (operation == "inner_size") {
            return call.resolve(size(false)), true;
        } else if (operation == "outer_size") {
            return call.resolve(size(true)), true;
        } else if (operation == "inner_position" || operation == "outer_position") {
            // Both positions answer the same gtk_window_get_position value.
            return call.resolve(position()), true;
        } else if (operation == "scale_factor") {
            return call.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(window))), true;
        } else if (operation == "title") {
            return call.resolve(std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : "")), true;
        } else if (operation == "theme") {
            return call.resolve(nullptr), true;
        } else if (operation == "get_all_windows") {
            // One window, labelled "main", the label scheme calls also set.
            return call.resolve(nlohmann::json::array({ "main" })), true;
        } else if (operation == "cursor_position") {
            int x = 0, y = 0;
            pointer_position(&x, &y);
            return call.resolve(nlohmann::json { { "x", x }, { "y", y } }), true;
        } else {
            return false;
        }
        // Actions reach here and resolve null, whether or not the window acted.
        call.resolve(nullptr);
        return true;
    }

private:
    // The default seat's pointer, or null when the display has no seat.
    static GdkDevice* pointer()
    {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        return seat ? gdk_seat_get_pointer(seat) : nullptr;
    }

    static void pointer_position(int* x, int* y)
    {
        if (GdkDevice* device = pointer())
            gdk_device_get_position(device, nullptr, x, y);
    }

    static void start_dragging(GtkWindow* window)
    {
        GdkDevice* device = pointer();
        if (!device)
            return;
        int x = 0, y = 0;
        GdkModifierType buttons {};
        // Read against the root window, so x and y are screen coordinates, as begin_move_drag
        // takes them.
        gdk_window_get_device_position(gdk_get_default_root_window(), device, &x, &y, &buttons);
        // A quick click is often over before the page's call arrives; a move
        // begun then holds the pointer until the next click and swallows it,
        // so a double click would never reach the page.
        if (!(buttons & GDK_BUTTON1_MASK))
            return;
        // The press arrived through the page, not as a GDK event, so there is
        // no event time to hand on.
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    }
};

class WebviewService final : public Service {
public:
    std::string_view name() const override { return "webview"; }
    bool handle(std::string_view operation, Invocation const& call) override
    {
        if (operation == "get_all_webviews") {
            // A single web view entry, belonging to the one window.
            call.resolve(nlohmann::json::array({ { { "label", "main" }, { "windowLabel", "main" } } }));
        } else if (operation == "webview_size" || operation == "webview_position") {
            // Zeroed so that without a web view every field answers 0.
            GtkAllocation allocation {};
            if (app().web_view())
                gtk_widget_get_allocation(GTK_WIDGET(app().web_view()), &allocation);
            if (operation == "webview_size")
                call.resolve({ { "width", allocation.width }, { "height", allocation.height } });
            else
                call.resolve({ { "x", allocation.x }, { "y", allocation.y } });
        } else if (operation == "internal_toggle_devtools") {
            // Developer tools are off in this application.
            call.resolve(nullptr);
        } else {
            return false;
        }
        return true;
    }
};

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

bool EventService::handle(std::string_view operation, Invocation const& call)
{
    if (operation == "listen") {
        // The handler must be a channel the page passed; the listener keeps it for every later
        // emit.
        auto channel = call.channel("handler");
        std::string event = text_arg(call, "event");
        if (!channel || event.empty()) {
            call.reject("invalid args: listen needs `event` and a `handler` channel");
            return true;
        }
        // Each listen takes the next id in turn; one event may have many listeners, each with its
        // own id.
        auto id = m_next_id++;
        m_listeners.push_back({ id, event, *channel });
        call.resolve(id);
    } else if (operation == "unlisten") {
        auto id = call.args.value("eventId", nlohmann::json());
        // Only an unsigned number can match; another kind of eventId, or an unknown id, removes
        // nothing but still resolves null.
        if (id.is_number_unsigned()) {
            auto wanted = id.get<std::uint64_t>();
            std::erase_if(m_listeners, [&](Listener const& listener) { return listener.id == wanted; });
        }
        call.resolve(nullptr);
    } else if (operation == "emit" || operation == "emit_to") {
        // emit and emit_to do the same here. A missing event name gives "", and listen refuses
        // empty names, so such an emit reaches no one.
        emit(text_arg(call, "event"), call.args.value("payload", nlohmann::json()));
        call.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

// Returns how many listeners were sent the event; each message holds the event, that listener's id
// and the payload.
std::size_t EventService::emit(std::string const& event, nlohmann::json const& payload)
{
    std::size_t reached = 0;
    for (auto const& listener : m_listeners) {
        if (listener.event == event) {
            listener.channel.send({ { "event", event }, { "id", listener.id }, { "payload", payload } });
            ++reached;
        }
    }
    return reached;
}

void EventService::page_changed(std::uint64_t page)
{
    // Keeps only listeners whose channel belongs to the given page, so events stop going to an
    // earlier page's handlers.
    std::erase_if(m_listeners, [&](Listener const& listener) { return listener.channel.page() != page; });
}

// The image, menu, resources and tray names get services that take no operation.
std::vector<std::unique_ptr<Service>> make_builtin_services()
{
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(std::make_unique<AppInfoService>());
    services.push_back(std::make_unique<EventService>());
    services.push_back(std::make_unique<UnprovidedService>("image"));
    services.push_back(std::make_unique<UnprovidedService>("menu"));
    services.push_back(std::make_unique<PathService>());
    services.push_back(std::make_unique<UnprovidedService>("resources"));
    services.push_back(std::make_unique<UnprovidedService>("tray"));
    services.push_back(std::make_unique<WebviewService>());
    services.push_back(std::make_unique<WindowService>());
    return services;
}

}
