#pragma once

// Scripts the shell places at document start into the application's page.

#include <string>

namespace shell {

// The bridge's own script is Bridge::page_script (shell/bridge/).

// Window dragging and maximising on elements carrying the drag marker.
std::string drag_marker_script();

// Hands clicks on links to other origins to the system's default handler.
std::string link_hand_off_script();

}
