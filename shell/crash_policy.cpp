/*
 * Watches the web view for failures. A log writer catches the fatal message WebKit gives when its
 * web process cannot start. A signal handler reloads crashed pages or gives up on them. Both
 * failure paths end in the error dialog.
 */
#include <shell/app.h>
#include <shell/crash_policy.h>
#include <shell/dialogs.h>
#include <shell/web_view_failure.h>

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace shell {

namespace {

GtkWidget* (*s_window)() = nullptr;

GLogWriterOutput log_writer_cb(GLogLevelFlags level, GLogField const* fields, gsize count, gpointer)
{
    // The default writer runs first, so the message is still printed whatever follows.
    auto output = g_log_writer_default(level, fields, count, nullptr);
    // Only error-level messages on the thread that owns the default main context go further, since
    // the dialog has to run there.
    if (!(level & G_LOG_LEVEL_ERROR) || !g_main_context_is_owner(g_main_context_default()))
        return output;
    for (gsize i = 0; i < count; ++i) {
        // Only a MESSAGE field held as a nul-terminated text (length -1) can be read as a C
        // string.
        if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length != -1 || !fields[i].value)
            continue;
        if (is_web_view_start_failure(static_cast<char const*>(fields[i].value)))
            web_view_unavailable(s_window ? s_window() : nullptr);
    }
    return output;
}

void web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* app = static_cast<App*>(data);
    // Before any page (page() still 0), or when the app reports its web process as failed, the
    // program ends with the dialog instead of reloading.
    if (app->page() == 0 || app->web_process_failed())
        web_view_unavailable(app->window());
    // A crashed page comes back rather than leaving an empty window.
    if (reason == WEBKIT_WEB_PROCESS_CRASHED || reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        webkit_web_view_reload(view);
}

}

void check_web_view_helpers()
{
#ifdef VELMORA_WEBKIT_HELPERS
    if (auto helper = unusable_web_view_helper(VELMORA_WEBKIT_HELPERS)) {
        std::fprintf(stderr, "The web view's helper %s cannot be run\n", helper->c_str());
        web_view_unavailable(nullptr);
    }
#endif
}

void watch_for_start_failure(GtkWidget* (*window)())
{
    s_window = window;
    // The writer is installed on the first call only; later calls just replace the window getter.
    static bool const writer_installed = [] {
        g_log_set_writer_func(log_writer_cb, nullptr, nullptr);
        return true;
    }();
    (void)writer_installed;
}

void recover_web_process(WebKitWebView* view, App& app)
{
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), &app);
}

}
