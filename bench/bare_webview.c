// The benchmarks' reference: a bare WebKitGTK window that serves a built
// page folder from a custom scheme and answers one script message with a
// reply. It prints the milliseconds from its start to the page's load.
// For the byte-transport figures it also keeps a text sent by script message
// ("store"), writes and reads a file as base64 script messages ("bytes") and
// as the body of a request to its own scheme ("/__bytes", POST and GET); the
// file is "bench-bytes" in the user's data folder.
//
//   bare_webview [--automation] <dist folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

// The dist folder from the command line; every served path is joined under it.
static char const* s_root;
// Monotonic microseconds at the start of main; the load time is measured from here.
static gint64 s_started;
// The only view, also handed to an automation session that asks for a new one.
static WebKitWebView* s_view;

// The text kept by the store message; owned here, freed when replaced, and NULL until the first
// non-empty message.
static char* s_stored;

// The caller owns the returned path and frees it.
static char* bytes_file(void)
{
    return g_build_filename(g_get_user_data_dir(), "bench-bytes", NULL);
}

// Takes ownership of error: it finishes the request with it and then frees it.
static void finish_error(WebKitURISchemeRequest* request, GError* error)
{
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Every byte answer goes out as application/octet-stream; -1 is passed when the size is unknown.
static void finish_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length)
{
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// POST stores the request body in the file; GET answers the file, either
// streamed from disk or read whole first ("?whole").
static void serve_bytes(WebKitURISchemeRequest* request)
{
    g_autofree char* path = bytes_file();
    g_autoptr(GFile) file = g_file_new_for_path(path);
    GError* error = NULL;
    if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0) {
        g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
        g_autoptr(GFileOutputStream) out = g_file_replace(file, NULL, FALSE, G_FILE_CREATE_NONE, NULL, &error);
        if (!out)
            return finish_error(request, error);
        // A request without a body leaves the file empty; the splice flag also closes the body
        // stream.
        if (body && g_output_stream_splice(G_OUTPUT_STREAM(out), body, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE, NULL, &error) < 0)
            return finish_error(request, error);
        if (!g_output_stream_close(G_OUTPUT_STREAM(out), NULL, &error))
            return finish_error(request, error);
        // POST is answered with an empty body of length 0.
        g_autoptr(GInputStream) empty = g_memory_input_stream_new();
        return finish_stream(request, empty, 0);
    }
    // With ?whole the file is read fully into memory before answering; the memory stream takes the
    // buffer and frees it with g_free.
    if (g_str_has_suffix(webkit_uri_scheme_request_get_uri(request), "?whole")) {
        gchar* contents = NULL;
        gsize length = 0;
        if (!g_file_get_contents(path, &contents, &length, &error))
            return finish_error(request, error);
        g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
        return finish_stream(request, stream, (gint64)length);
    }
    g_autoptr(GFileInputStream) stream = g_file_read(file, NULL, &error);
    if (!stream)
        return finish_error(request, error);
    // The size is queried on the open stream; if the query fails, the length is sent as -1.
    g_autoptr(GFileInfo) info = g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, NULL, NULL);
    finish_stream(request, G_INPUT_STREAM(stream), info ? g_file_info_get_size(info) : -1);
}

static void serve_cb(WebKitURISchemeRequest* request, gpointer data)
{
    // This is the path without the query, so "/__bytes?whole" still matches here.
    char const* path = webkit_uri_scheme_request_get_path(request);
    if (g_strcmp0(path, "/__bytes") == 0)
        return serve_bytes(request);
    if (!path || !*path || strcmp(path, "/") == 0)
        path = "/index.html";
    // Any path containing "..", even inside a single name, is answered as not found.
    if (strstr(path, "..")) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The path starts with '/', and g_build_filename joins it under the root with a single
    // separator.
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
    // Every bench message, whatever it carries, gets the same fixed string back.
    g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(message), "o\"2.4.0\"");
    webkit_script_message_reply_return_value(reply, answer);
    return TRUE;
}

// A non-empty text is kept and answered with ""; an empty one is answered
// with the kept text.
static gboolean store_cb(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    g_autofree char* text = jsc_value_to_string(message);
    // An empty text is a read. A non-empty one replaces the kept text, and g_steal_pointer moves
    // ownership to s_stored so g_autofree skips it.
    gboolean kept = *text != '\0';
    if (kept) {
        g_free(s_stored);
        s_stored = g_steal_pointer(&text);
    }
    // A read before anything was stored also answers "", since s_stored is still NULL.
    g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(message), kept || !s_stored ? "" : s_stored);
    webkit_script_message_reply_return_value(reply, answer);
    return TRUE;
}

// Rejects the page's promise with the GError's message, frees the error and reports the message as
// handled.
static gboolean reply_error(WebKitScriptMessageReply* reply, GError* error)
{
    webkit_script_message_reply_return_error_message(reply, error->message);
    g_error_free(error);
    return TRUE;
}

// Base64 text in: decoded into the file, answered with "". An empty text:
// the file answered as base64.
static gboolean bytes_cb(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    g_autofree char* text = jsc_value_to_string(message);
    g_autofree char* path = bytes_file();
    GError* error = NULL;
    g_autofree char* encoded = NULL;
    if (*text) {
        gsize length = 0;
        // The decoded bytes become the file's whole content; a write failure goes back as a
        // rejection.
        g_autofree guchar* decoded = g_base64_decode(text, &length);
        if (!g_file_set_contents(path, (char const*)decoded, (gssize)length, &error))
            return reply_error(reply, error);
    } else {
        gchar* contents = NULL;
        gsize length = 0;
        if (!g_file_get_contents(path, &contents, &length, &error))
            return reply_error(reply, error);
        // The raw contents are freed right after being encoded to base64.
        encoded = g_base64_encode((guchar const*)contents, length);
        g_free(contents);
    }
    // After a write, encoded is still NULL, so the answer is the empty string.
    g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(message), encoded ? encoded : "");
    webkit_script_message_reply_return_value(reply, answer);
    return TRUE;
}

static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    // Only the finished load is reported. The line is flushed so a process reading stdout sees it
    // at once.
    if (event == WEBKIT_LOAD_FINISHED) {
        printf("load %.1f ms\n", (g_get_monotonic_time() - s_started) / 1000.0);
        fflush(stdout);
    }
}

// A session's request for a new view gets the existing one, so the driver controls the window
// already loading the page.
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
    // --automation may come anywhere; the first other argument is the root and later ones are
    // ignored.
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
        // Automation must be allowed on the context before a driver can start a session.
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started_cb), NULL);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Each handler is connected to its detailed signal, then registered under the same name in the
    // default script world (NULL).
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(message_cb), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
    g_signal_connect(content, "script-message-with-reply-received::store", G_CALLBACK(store_cb), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "store", NULL);
    g_signal_connect(content, "script-message-with-reply-received::bytes", G_CALLBACK(bytes_cb), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bytes", NULL);

    // Built with g_object_new so that the context, the content manager and the automation flag are
    // set at construction.
    s_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
        "is-controlled-by-automation", automation, NULL));
    // The program renders without GPU compositing; so does its reference.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(s_view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(s_view, "load-changed", G_CALLBACK(load_changed_cb), NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1060, 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(s_view));
    // Closing the window ends gtk_main, and main then returns 0.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    // The load starts before the window is shown; load_changed_cb prints the time once it
    // finishes.
    webkit_web_view_load_uri(s_view, "bench://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
