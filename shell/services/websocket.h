#pragma once

#include <shell/service.h>

#include <memory>
#include <string>

namespace shell {

struct WebSocketOptions {
    // Test builds only: a loopback server's leaf certificate, trusted beside
    // the system's store.
    std::string trusted_certificate_pem;
};

// WebSocket client connections for the page, on the main loop: connect with
// headers and a channel for what arrives, send, and the server's close.
std::unique_ptr<Service> make_websocket_service(WebSocketOptions);

// Any thread. The record a page sends, normalised, or the error text.
ErrorOr<nlohmann::json> websocket_outgoing_message(nlohmann::json const& message);

}
