#pragma once

// Blocking HTTP requests of the updater. Each call uses its own curl handle,
// so calls may run on any worker thread at the same time; never call them on
// the main thread (there is no time limit).

#include <base/error_or.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What a caller may add to a request: headers (a header of the same name
// replaces the updater's own), a time limit for the whole exchange, a proxy
// address (none: the proxy variables of the environment), and whether plain
// http may be used, by the address itself or a redirect.
struct RequestOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    bool redirects_to_http { false };
};

struct HttpResponse {
    long status { 0 };
    std::string body;
};

// GET with "Accept: application/json". An error means no response at all.
base::ErrorOr<HttpResponse> fetch_manifest(std::string const& url, std::string const& user_agent, TlsTrust trust = build_trust(),
    RequestOptions const& = {});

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
// Started carries the Content-Length when it is a whole number, else null.
base::ErrorOr<std::vector<std::uint8_t>> download_package(std::string const& url, std::string const& user_agent,
    DownloadEventCallback const& on_event, TlsTrust trust = build_trust(), RequestOptions const& = {});

// "123" -> 123; anything that is not a whole number (blank-padded) -> none.
std::optional<std::uint64_t> parse_content_length(std::string_view);

// A header name and value that can travel on a request line by themselves.
bool is_valid_header(std::string_view name, std::string_view value);

// "404 Not Found"; unknown codes give the number alone.
std::string status_text(long status);

}
