#include <base/arguments.h>
#include <shell/app.h>
#include <shell/page_scripts.h>
#include <shell/see_through.h>
#include <shell/services/window.h>

#include <gtk/gtk.h>

namespace shell {

namespace {

class WindowService final : public Service {
public:
    std::string_view name() const override { return "window"; }
    std::string page_script() const override { return drag_marker_script(); }

    bool handle(std::string_view operation, Invocation const& call) override
    {
        GtkWindow* window = app().window() ? GTK_WINDOW(app().window()) : nullptr;
        if (!window) {
            call.reject("window not found");
            return true;
        }
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        auto state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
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
            if (gtk_window_get_resizable(window)) {
                if (gtk_window_is_maximized(window))
                    gtk_window_unmaximize(window);
                else
                    gtk_window_maximize(window);
            }
        } else if (operation == "unmaximize") {
            gtk_window_unmaximize(window);
        } else if (operation == "set_fullscreen") {
            auto value = base::bool_argument(call.args, operation, "value");
            if (value.is_error())
                return call.reject(value.error_text()), true;
            if (value.value())
                gtk_window_fullscreen(window);
            else
                gtk_window_unfullscreen(window);
        } else if (operation == "set_see_through") {
            auto value = base::bool_argument(call.args, operation, "value");
            if (value.is_error())
                return call.reject(value.error_text()), true;
            if (app().web_view())
                show_see_through(app().web_view(), has_see_through_window(app().context().windows), value.value());
        } else if (operation == "start_dragging") {
            start_dragging(window);
        } else if (operation == "is_maximized") {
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
            return call.resolve(position()), true;
        } else if (operation == "scale_factor") {
            return call.resolve(gtk_widget_get_scale_factor(GTK_WIDGET(window))), true;
        } else if (operation == "title") {
            return call.resolve(std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : "")), true;
        } else if (operation == "theme") {
            return call.resolve(nullptr), true;
        } else if (operation == "get_all_windows") {
            return call.resolve(nlohmann::json::array({ "main" })), true;
        } else if (operation == "cursor_position") {
            int x = 0, y = 0;
            pointer_position(&x, &y);
            return call.resolve(nlohmann::json { { "x", x }, { "y", y } }), true;
        } else {
            return false;
        }
        call.resolve(nullptr);
        return true;
    }

private:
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

}

std::unique_ptr<Service> make_window_service()
{
    return std::make_unique<WindowService>();
}

}
