/*
 * Lets WebDriver sessions start on the web context and names each session after the product. Each
 * session's request for a new web view is answered with the application's existing view, so every
 * session drives that single view.
 */
#include <shell/app.h>
#include <shell/automation.h>

#include <webkit2/webkit2.h>

namespace shell {

namespace {

WebKitWebView* automation_create_web_view_cb(WebKitAutomationSession*, gpointer data)
{
    return static_cast<App*>(data)->web_view();
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto* app = static_cast<App*>(data);
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context().identity.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_web_view_cb), app);
}

}

void allow_automation(WebKitWebContext* context, App& app)
{
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started_cb), &app);
}

}
