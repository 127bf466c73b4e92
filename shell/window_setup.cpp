#include <shell/asset_protocol.h>
#include <shell/resize_band.h>
#include <shell/window_setup.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

ErrorOr<WebKitWebContext*> make_web_context(WindowConfig const& config, AppFolders const& folders, TrustedCertificate certificate, SchemeHandler handler, void* data)
{
    g_autoptr(WebKitWebsiteDataManager) data_manager = config.incognito
        ? webkit_website_data_manager_new_ephemeral()
        : webkit_website_data_manager_new("base-data-directory", folders.state.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, nullptr));

    webkit_web_context_register_uri_scheme(context, asset_scheme, handler, data, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // WebKit sends a custom scheme's top-level navigation to its handler only
    // when the scheme is CORS-enabled; secure gives the page a secure context.
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
    // Only documents of the application may frame it or navigate to it:
    // WebKit judges each frame by the document that asks for it, which the
    // policy decisions do not name, and it ignores X-Frame-Options from a
    // custom scheme.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, asset_scheme);

    if (!certificate.pem.empty()) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GTlsCertificate) trusted = g_tls_certificate_new_from_pem(certificate.pem.c_str(), -1, &error);
        if (!trusted) {
            g_object_unref(context);
            return Error::from(std::string("the trusted certificate does not parse: ") + error->message);
        }
        webkit_web_context_allow_tls_certificate_for_host(context, trusted, certificate.host.c_str());
    }
    return context;
}

WebKitUserContentManager* make_page_scripts(std::string const& scripts)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    char const* allow[] = { "app://localhost/*", nullptr };
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    return content;
}

WebKitWebView* make_web_view(WebKitWebContext* context, WebKitUserContentManager* content, WindowConfig const& config, bool automation)
{
    g_autoptr(WebKitWebsitePolicies) policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", context,
        "user-content-manager", content,
        "website-policies", policies,
        "is-controlled-by-automation", automation ? TRUE : FALSE,
        nullptr));
    g_object_unref(content); // the web view holds it now

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, config.devtools ? TRUE : FALSE);
    // Copying on a click needs no access; reading the clipboard from a timer
    // is what a framed page of another origin would do with it.
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return view;
}

GtkWidget* make_window(WindowConfig const& config, Icon const& icon)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top ? TRUE : FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), config.focus ? TRUE : FALSE);
    gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
    if (config.min_width || config.max_width) {
        GdkGeometry geometry {};
        int mask = 0;
        if (config.min_width) {
            geometry.min_width = *config.min_width;
            geometry.min_height = config.min_height.value_or(0);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width) {
            geometry.max_width = *config.max_width;
            geometry.max_height = config.max_height.value_or(G_MAXINT);
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }
    if (icon.width > 0 && icon.rgba.size() == static_cast<size_t>(icon.width * icon.height * 4)) {
        g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
            icon.width, icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    }
    return window;
}

void make_see_through(GtkWidget* window, WebKitWebView* view)
{
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(view, &clear);
}

namespace {

char const edge_resize_key[] = "velmora-edge-resize";
// How long after the pointer comes in the band waits for the page to say
// whether a scroll bar lies under it; over plain page it may never say.
constexpr guint32 hit_test_wait_ms = 150;

// What the band needs between events: the page's last hit test and cursor.
struct EdgeResize {
    GtkWindow* window { nullptr };
    bool over_scrollbar { false };
    bool hit_since_enter { true };
    guint32 entered_at { 0 }; // the X server's time, in ms
    double x { -1 };
    double y { -1 };
    std::optional<ResizeEdge> shown;
    GdkCursor* page_cursor { nullptr }; // the page's, while the band's is shown

    ~EdgeResize() { g_clear_object(&page_cursor); }
};

EdgeResize& edge_resize_of(GtkWidget* view)
{
    return *static_cast<EdgeResize*>(g_object_get_data(G_OBJECT(view), edge_resize_key));
}

GdkWindowEdge gdk_edge(ResizeEdge edge)
{
    return static_cast<GdkWindowEdge>(static_cast<int>(edge) + GDK_WINDOW_EDGE_NORTH_WEST);
}

char const* cursor_name(ResizeEdge edge)
{
    switch (edge) {
    case ResizeEdge::NorthWest:
        return "nw-resize";
    case ResizeEdge::North:
        return "n-resize";
    case ResizeEdge::NorthEast:
        return "ne-resize";
    case ResizeEdge::West:
        return "w-resize";
    case ResizeEdge::East:
        return "e-resize";
    case ResizeEdge::SouthWest:
        return "sw-resize";
    case ResizeEdge::South:
        return "s-resize";
    case ResizeEdge::SouthEast:
        return "se-resize";
    }
    return "default";
}

std::optional<ResizeEdge> edge_at(GtkWidget* view, EdgeResize const& state, double x, double y, guint32 time)
{
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(state.window));
    auto const window_state = top ? gdk_window_get_state(top) : GdkWindowState(0);
    ResizeState const now {
        .resizable = gtk_window_get_resizable(state.window) == TRUE,
        .maximized = (window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
        .fullscreen = (window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0,
        .over_scrollbar = state.over_scrollbar,
        .hit_test_pending = !state.hit_since_enter && time - state.entered_at < hit_test_wait_ms,
    };
    return resize_edge(x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view), {}, now);
}

// Shows the band's cursor for `edge`, or gives the page its own back.
void show_edge(GtkWidget* view, EdgeResize& state, std::optional<ResizeEdge> edge)
{
    GdkWindow* window = gtk_widget_get_window(view);
    if (!window || edge == state.shown)
        return;
    if (!state.shown)
        state.page_cursor = gdk_window_get_cursor(window) ? GDK_CURSOR(g_object_ref(gdk_window_get_cursor(window))) : nullptr;
    state.shown = edge;
    if (edge) {
        g_autoptr(GdkCursor) cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), cursor_name(*edge));
        gdk_window_set_cursor(window, cursor);
        return;
    }
    gdk_window_set_cursor(window, state.page_cursor);
    g_clear_object(&state.page_cursor);
}

// Over the band the page sees no moves, so it never sets its cursor there;
// over a scroll bar it does, so its hit test follows the pointer.
gboolean view_motion_cb(GtkWidget* view, GdkEventMotion* event, gpointer)
{
    auto& state = edge_resize_of(view);
    state.x = event->x;
    state.y = event->y;
    // A press held from inside the page (a selection, a scroll bar's thumb)
    // stays the page's up to the edge.
    bool const held = event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK);
    auto const edge = held ? std::nullopt : edge_at(view, state, event->x, event->y, event->time);
    show_edge(view, state, edge);
    return edge ? TRUE : FALSE;
}

void mouse_target_changed_cb(WebKitWebView* view, WebKitHitTestResult* hit, guint, gpointer)
{
    auto& state = edge_resize_of(GTK_WIDGET(view));
    state.over_scrollbar = webkit_hit_test_result_context_is_scrollbar(hit);
    state.hit_since_enter = true;
    if (state.x >= 0)
        show_edge(GTK_WIDGET(view), state, edge_at(GTK_WIDGET(view), state, state.x, state.y, 0));
}

gboolean view_enter_cb(GtkWidget* view, GdkEventCrossing* event, gpointer)
{
    auto& state = edge_resize_of(view);
    state.hit_since_enter = false;
    state.entered_at = event->time;
    return FALSE;
}

gboolean view_leave_cb(GtkWidget* view, GdkEventCrossing*, gpointer)
{
    auto& state = edge_resize_of(view);
    state.x = state.y = -1;
    show_edge(view, state, std::nullopt);
    return FALSE;
}

// A press in the band is the window manager's, never the page's.
gboolean view_press_cb(GtkWidget* view, GdkEventButton* event, gpointer)
{
    auto& state = edge_resize_of(view);
    auto edge = edge_at(view, state, event->x, event->y, event->time);
    if (!edge || event->button != GDK_BUTTON_PRIMARY)
        return FALSE;
    if (event->type == GDK_BUTTON_PRESS) {
        show_edge(view, state, std::nullopt);
        gtk_window_begin_resize_drag(state.window, gdk_edge(*edge), event->button, event->x_root, event->y_root, event->time);
    }
    return TRUE;
}

}

void resize_from_edges(GtkWidget* window, WebKitWebView* view)
{
    auto* state = new EdgeResize;
    state->window = GTK_WINDOW(window);
    g_object_set_data_full(G_OBJECT(view), edge_resize_key, state, [](gpointer data) { delete static_cast<EdgeResize*>(data); });
    // Connected before the web view's own handlers, which run last.
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(view_motion_cb), nullptr);
    g_signal_connect(view, "enter-notify-event", G_CALLBACK(view_enter_cb), nullptr);
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(view_leave_cb), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(view_press_cb), nullptr);
    g_signal_connect(view, "mouse-target-changed", G_CALLBACK(mouse_target_changed_cb), nullptr);
}

}
