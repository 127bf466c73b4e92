#pragma once

// A see-through window draws its page through WebKit's composited renderer,
// and only while the page is see-through. Drawn without compositing, WebKit
// lays each update of a half-transparent page over its own copy of the last
// frame: what the page stops drawing stays on screen, and the alpha piles up
// until the desktop no longer shows. Opaque pages come out right that way, at
// less cost, so they keep it.

#include <shell/context.h>

#include <webkit2/webkit2.h>

#include <algorithm>
#include <span>

namespace shell {

// Any thread. Whether a window is see-through. The composited renderer draws
// through WebKit's DMA-BUF renderer, which WebKit reads once, before GTK
// starts: it has to stay whenever a window may show a see-through page.
inline bool has_see_through_window(std::span<WindowConfig const> windows)
{
    return std::ranges::any_of(windows, [](WindowConfig const& window) { return window.transparent; });
}

// Any thread. The acceleration policy for a web view whose window is or is
// not see-through, showing a page that is or is not.
inline WebKitHardwareAccelerationPolicy acceleration_policy(bool transparent_window, bool see_through_page)
{
    return transparent_window && see_through_page ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// Main thread. Gives the web view the policy for its page; WebKit changes
// renderer with its next frame, which it then draws whole.
inline void show_see_through(WebKitWebView* view, bool transparent_window, bool see_through_page)
{
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view), acceleration_policy(transparent_window, see_through_page));
}

}
