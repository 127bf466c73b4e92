#pragma once

// Scripts the shell places at document start into the application's page.

#include <string>

namespace shell {

// The bridge (`window.__shell`), holding the per-run token that proves a call
// comes from the application's own page.
std::string bridge_script(std::string const& token);

// Window dragging and maximising on elements carrying the drag marker.
std::string drag_marker_script();

// Hands clicks on links to other origins to the system's default handler.
std::string link_hand_off_script();

}
