#pragma once

// Blocking HTTP requests of the updater. Each call uses its own curl handle,
// so calls may run on any worker thread at the same time; never call them on
// the main thread (there is no time limit).

#include "shell/error_or.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::updater {

// An extra certificate authority (PEM). Empty: the system store. Non-empty:
// that authority alone, which is how test builds reach loopback servers.
struct TlsTrust {
    std::string_view authority_pem;
};

// The trust of this build (the test authority only in test builds).
TlsTrust build_trust();

struct HttpResponse {
    long status { 0 };
    std::string body;
};

// GET with "Accept: application/json". An error means no response at all.
shell::ErrorOr<HttpResponse> fetch_manifest(std::string const& url, std::string const& user_agent, TlsTrust trust = build_trust());

struct DownloadEvent {
    enum class Kind {
        Started,
        Progress,
        Finished,
    };
    Kind kind { Kind::Started };
    std::optional<std::uint64_t> content_length; // Started
    std::size_t chunk_length { 0 };              // Progress

    friend bool operator==(DownloadEvent const&, DownloadEvent const&) = default;
};

// {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}
nlohmann::ordered_json download_event_json(DownloadEvent const&);

// Called on the downloading thread, in order; must not throw.
using DownloadEventCallback = std::function<void(DownloadEvent const&)>;

// GET with "Accept: application/octet-stream"; the whole body in memory.
shell::ErrorOr<std::vector<std::uint8_t>> download_package(std::string const& url, std::string const& user_agent,
    DownloadEventCallback const& on_event, TlsTrust trust = build_trust());

// "404 Not Found"; unknown codes give the number alone.
std::string status_text(long status);

}
