/*
 * Answers the page's questions about its single web view: one fixed "main" entry for the list, the
 * view's allocation for size and place, and a devtools toggle that does nothing.
 */
#include <shell/app.h>
#include <shell/services/webview.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

namespace {

class WebviewService final : public Service {
public:
    std::string_view name() const override { return "webview"; }
    bool handle(std::string_view operation, Invocation const& call) override
    {
        if (operation == "get_all_webviews") {
            call.resolve(nlohmann::json::array({ { { "label", "main" }, { "windowLabel", "main" } } }));
        } else if (operation == "webview_size" || operation == "webview_position") {
            // Zeroed, so without a web view the answer is 0 for width, height, x and y.
            GtkAllocation allocation {};
            if (app().web_view())
                gtk_widget_get_allocation(GTK_WIDGET(app().web_view()), &allocation);
            // Both operations read the same allocation; only the fields returned differ.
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

}

std::unique_ptr<Service> make_webview_service()
{
    return std::make_unique<WebviewService>();
}

}
