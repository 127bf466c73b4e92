// The benchmarks' reference: a bare WebKitGTK window that serves a built
// page folder from a custom scheme and answers one script message with a
// reply. It prints the milliseconds from its start to the page's load.
//
//   bare_webview [--automation] <dist folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

static char const* s_root;
static gint64 s_started;
static WebKitWebView* s_view;

static void serve_cb(WebKitURISchemeRequest* request, gpointer data)
{
    char const* path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || strcmp(path, "/") == 0)
        path = "/index.html";
    if (strstr(path, "..")) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    g_autofree char* file = g_build_filename(s_root, path, NULL);
    gchar* contents = NULL;
    gsize length = 0;
    GError* error = NULL;
    if (!g_file_get_contents(file, &contents, &length, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Module scripts need a script type; guessing from the name is enough here.
    char const* type = g_str_has_suffix(path, ".js") ? "text/javascript"
        : g_str_has_suffix(path, ".css")             ? "text/css"
        : g_str_has_suffix(path, ".html")            ? "text/html"
        : g_str_has_suffix(path, ".svg")             ? "image/svg+xml"
                                                     : "application/octet-stream";
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, (gint64)length);
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

static gboolean message_cb(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(message), "o\"2.4.0\"");
    webkit_script_message_reply_return_value(reply, answer);
    return TRUE;
}

static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_FINISHED) {
        printf("load %.1f ms\n", (g_get_monotonic_time() - s_started) / 1000.0);
        fflush(stdout);
    }
}

static WebKitWebView* create_web_view_cb(WebKitAutomationSession* session, gpointer data)
{
    return s_view;
}

static void automation_started_cb(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data)
{
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_cb), NULL);
}

int main(int argc, char** argv)
{
    s_started = g_get_monotonic_time();
    gboolean automation = FALSE;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--automation") == 0)
            automation = TRUE;
        else if (!s_root)
            s_root = argv[i];
    }
    if (!s_root) {
        fprintf(stderr, "usage: %s <dist folder> [--automation]\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", serve_cb, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started_cb), NULL);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(message_cb), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);

    s_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
        "is-controlled-by-automation", automation, NULL));
    // The program renders without GPU compositing; so does its reference.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(s_view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(s_view, "load-changed", G_CALLBACK(load_changed_cb), NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1060, 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(s_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(s_view, "bench://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
