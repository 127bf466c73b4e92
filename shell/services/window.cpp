/*
 * Dispatches the page's window calls through one table of named handlers, each taking a WindowCall
 * and returning an answer or error text. The table is built once, from the service's constructor,
 * and kept for the program's life; a build error stops the start through setup_failure. handle
 * rejects any call, known name or not, while there is no window. Otherwise it returns false for
 * names missing from the table, so another service may answer, and resolves or rejects with the
 * handler's answer.
 */
#include <base/arguments.h>
#include <shell/app.h>
#include <shell/page_scripts.h>
#include <shell/see_through.h>
#include <shell/services/window.h>
#include <shell/setup_failure.h>

#include <gtk/gtk.h>

namespace shell {

// Holds references only, so it must not outlive the handle call that builds it.
struct WindowCall {
    App& app;
    GtkWindow* window;
    std::string_view operation;
    nlohmann::json const& args;
};

namespace {

using Answer = ErrorOr<nlohmann::json>;

GdkWindowState state_of(GtkWindow* window)
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // Before the window is realised it has no GdkWindow, and every state flag reads as unset.
    return gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
}

bool has_state(WindowCall const& call, GdkWindowState flag)
{
    return (state_of(call.window) & flag) != 0;
}

nlohmann::json size_of(GtkWindow* window, bool outer)
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    int width = 0, height = 0;
    // Sizes are multiplied by the scale factor, so an 800×600 window at scale 2 answers 1600×1200.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    // Frame extents include the window manager's decorations; without a GdkWindow the outer size
    // falls back to the inner one.
    if (outer && gdk_window) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        width = frame.width;
        height = frame.height;
    } else {
        gtk_window_get_size(window, &width, &height);
    }
    return nlohmann::json { { "width", width * scale }, { "height", height * scale } };
}

GdkDevice* pointer()
{
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // No seat, or no pointer on it, gives null; callers then do nothing or answer 0, 0.
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

void start_dragging(GtkWindow* window)
{
    GdkDevice* device = pointer();
    if (!device)
        return;
    int x = 0, y = 0;
    GdkModifierType buttons {};
    // Read against the root window, so x and y are screen coordinates, as the move drag takes
    // them.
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

void toggle_maximize(GtkWindow* window)
{
    // A window that cannot be resized is left as it is.
    if (gtk_window_get_resizable(window)) {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    }
}

void set_fullscreen(WindowCall const& call, bool value)
{
    if (value)
        gtk_window_fullscreen(call.window);
    else
        gtk_window_unfullscreen(call.window);
}

void set_see_through(WindowCall const& call, bool value)
{
    // Without a web view nothing happens, and the call still answers null.
    if (call.app.web_view())
        show_see_through(call.app.web_view(), has_see_through_window(call.app.context().windows), value);
}

// An action on the window that answers nothing.
template<void (*action)(GtkWindow*)>
Answer done(WindowCall const& call)
{
    action(call.window);
    return nlohmann::json(nullptr);
}

// The page's own close: it saved its work already, and a close through the
// window manager's road would ask it again.
void destroy_window(GtkWindow* window)
{
    gtk_widget_destroy(GTK_WIDGET(window));
}

// A setter takes its "value" and answers nothing.
template<void (*setter)(WindowCall const&, bool)>
Answer set_value(WindowCall const& call)
{
    // TRY returns the argument error before the setter runs when "value" cannot be read as a
    // boolean.
    setter(call, TRY(base::bool_argument(call.args, call.operation, "value")));
    return nlohmann::json(nullptr);
}

Answer position(WindowCall const& call)
{
    int x = 0, y = 0;
    // inner_position and outer_position both use this, so they answer the same point.
    gtk_window_get_position(call.window, &x, &y);
    return nlohmann::json { { "x", x }, { "y", y } };
}

Answer resizable(WindowCall const& call)
{
    return nlohmann::json(gtk_window_get_resizable(call.window) == TRUE);
}

// For properties this window always has: minimizable and enabled.
Answer always(WindowCall const&)
{
    return nlohmann::json(true);
}

WindowOperationTable const& window_operations()
{
    // Never destroyed, as the native commands' table.
    static auto const* table = [] {
        // A build error, such as a name given twice, is passed to setup_failure with its text.
        auto made = WindowOperationTable::make({
            { "close", done<destroy_window> },
            { "minimize", done<gtk_window_iconify> },
            { "toggle_maximize", done<toggle_maximize> },
            { "internal_toggle_maximize", done<toggle_maximize> },
            { "unmaximize", done<gtk_window_unmaximize> },
            { "set_fullscreen", set_value<set_fullscreen> },
            { "set_see_through", set_value<set_see_through> },
            { "start_dragging", done<start_dragging> },
            { "is_maximized", [](WindowCall const& call) -> Answer { return nlohmann::json(gtk_window_is_maximized(call.window) == TRUE); } },
            { "is_fullscreen", [](WindowCall const& call) -> Answer { return nlohmann::json(has_state(call, GDK_WINDOW_STATE_FULLSCREEN)); } },
            { "is_minimized", [](WindowCall const& call) -> Answer { return nlohmann::json(has_state(call, GDK_WINDOW_STATE_ICONIFIED)); } },
            { "is_visible", [](WindowCall const& call) -> Answer { return nlohmann::json(gtk_widget_is_visible(GTK_WIDGET(call.window)) == TRUE); } },
            { "is_focused", [](WindowCall const& call) -> Answer { return nlohmann::json(gtk_window_is_active(call.window) == TRUE); } },
            { "is_decorated", [](WindowCall const& call) -> Answer { return nlohmann::json(gtk_window_get_decorated(call.window) == TRUE); } },
            { "is_resizable", resizable },
            { "is_maximizable", resizable },
            { "is_minimizable", always },
            { "is_enabled", always },
            { "is_closable", [](WindowCall const& call) -> Answer { return nlohmann::json(gtk_window_get_deletable(call.window) == TRUE); } },
            { "is_always_on_top", [](WindowCall const& call) -> Answer { return nlohmann::json(has_state(call, GDK_WINDOW_STATE_ABOVE)); } },
            { "inner_size", [](WindowCall const& call) -> Answer { return size_of(call.window, false); } },
            { "outer_size", [](WindowCall const& call) -> Answer { return size_of(call.window, true); } },
            { "inner_position", position },
            { "outer_position", position },
            { "scale_factor", [](WindowCall const& call) -> Answer { return nlohmann::json(gtk_widget_get_scale_factor(GTK_WIDGET(call.window))); } },
            { "title", [](WindowCall const& call) -> Answer {
                 // A window without a title answers an empty string.
                 char const* title = gtk_window_get_title(call.window);
                 return nlohmann::json(std::string(title ? title : ""));
             } },
            { "theme", [](WindowCall const&) -> Answer { return nlohmann::json(nullptr); } },
            { "get_all_windows", [](WindowCall const&) -> Answer { return nlohmann::json::array({ "main" }); } },
            { "cursor_position", [](WindowCall const&) -> Answer {
                 int x = 0, y = 0;
                 // Without a pointer device the answer stays 0, 0.
                 if (GdkDevice* device = pointer())
                     gdk_device_get_position(device, nullptr, &x, &y);
                 return nlohmann::json { { "x", x }, { "y", y } };
             } },
        });
        if (made.is_error())
            setup_failure(made.error_text());
        // The built table is moved to the heap; the pointer is set once, and the language makes
        // that first initialisation thread-safe.
        return new WindowOperationTable(made.release_value());
    }();
    return *table;
}

class WindowService final : public Service {
public:
    // The table is made here, during the start, so a name given twice stops
    // the start instead of a later call.
    WindowService() { (void)window_operations(); }

    std::string_view name() const override { return "window"; }
    std::string page_script() const override { return drag_marker_script(); }

    bool handle(std::string_view operation, Invocation const& call) override
    {
        // Read on each call, so a call made while there is no window is rejected.
        GtkWindow* window = app().window() ? GTK_WINDOW(app().window()) : nullptr;
        if (!window) {
            call.reject("window not found");
            return true;
        }
        // Unknown names return false only when a window exists.
        auto const* row = find_window_operation(operation);
        if (!row)
            return false;
        // The WindowCall borrows call.args and lives only for this statement.
        auto answer = row->handler(WindowCall { app(), window, operation, call.args });
        if (answer.is_error())
            call.reject(answer.error_text());
        else
            call.resolve(answer.release_value());
        return true;
    }
};

}

// The same table's lookup, null for an unknown name.
WindowOperation const* find_window_operation(std::string_view name)
{
    return window_operations().find(name);
}

std::unique_ptr<Service> make_window_service()
{
    return std::make_unique<WindowService>();
}

}
