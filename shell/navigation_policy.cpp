#include <shell/asset_protocol.h>
#include <shell/navigation_policy.h>

#include <webkit2/webkit2.h>

namespace shell {

namespace {

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Frames may show outside pages (a player); the main frame's own
        // document is held to the app below, once its response arrives.
        // about:blank has no response to hold, and an outside frame may aim
        // it at the main frame, which would lose the page: no frame gets it
        // (a decision does not say which frame it is for; a new frame's
        // first document is blank all the same).
        if (is_app_address(uri) || g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://")
            || g_strcmp0(uri, "about:srcdoc") == 0) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Outside links open in the system browser through the click script.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
            char const* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
            if (!is_app_address(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

GtkWidget* create_web_view_cb(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, char const*, GError*, gpointer)
{
    // WebKit's error page would take the application's place; a failed
    // navigation leaves the current page instead.
    return TRUE;
}

}

void hold_to_app(WebKitWebView* view)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(create_web_view_cb), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(load_failed_cb), nullptr);
}

bool return_to_app(WebKitWebView* view, std::string const& start_page)
{
    // Documents without a response (about:blank, about:srcdoc) never reach
    // the response check; a main frame that left the app goes back to it.
    if (is_app_address(webkit_web_view_get_uri(view)))
        return false;
    std::string start = std::string(app_origin_prefix) + start_page;
    webkit_web_view_load_uri(view, start.c_str());
    return true;
}

}
