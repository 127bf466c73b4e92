#pragma once

// Fixtures shared by the tests: a loopback HTTP server (the folder is testing/'s).

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace velmora::commands::testing {

std::string read_file(std::filesystem::path const&);
void write_file(std::filesystem::path const&, std::string_view content);

// Builds a whole response with Content-Length and "Connection: close".
std::string http_response(std::string_view status_line, std::string_view body, std::string_view extra_headers = {});

// PEM files of the certificate a server presents and its key.
struct TlsIdentity {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// Serves one request per connection on 127.0.0.1: the handler maps the
// request's path to the raw bytes sent back, then the connection is closed.
// With an identity it speaks TLS and its addresses are https.
class LoopbackServer {
public:
    using Handler = std::function<std::string(std::string const& path)>;

    explicit LoopbackServer(Handler, std::optional<TlsIdentity> = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(LoopbackServer const&) = delete;
    LoopbackServer& operator=(LoopbackServer const&) = delete;

    int port() const { return m_port; }
    std::string url(std::string_view path) const;
    // The raw request heads received so far, in arrival order.
    std::vector<std::string> requests() const;

private:
    void serve();
    void answer(int client);

    Handler m_handler;
    ssl_ctx_st* m_tls { nullptr };
    int m_listen_fd { -1 };
    int m_stop_pipe[2] { -1, -1 };
    int m_port { 0 };
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A loopback port that is bound but never listens, so connecting to it is
// refused for as long as this lives.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(RefusedPort const&) = delete;
    RefusedPort& operator=(RefusedPort const&) = delete;

    int port() const { return m_port; }

private:
    int m_fd { -1 };
    int m_port { 0 };
};

}
