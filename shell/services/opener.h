#pragma once

#include <shell/service.h>

#include <memory>

namespace shell {

enum class OpenLinksOnClick {
    Off,
    On,
};

// Opens addresses with the system's default handler, within the opener's
// scopes; with OpenLinksOnClick::On it also places the link hand-off script.
std::unique_ptr<Service> make_opener_service(OpenLinksOnClick);

}
