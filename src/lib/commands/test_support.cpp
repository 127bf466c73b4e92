#include "src/lib/commands/test_support.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velmora::commands::testing {

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(std::filesystem::path const& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string http_response(std::string_view status_line, std::string_view body, std::string_view extra_headers)
{
    std::string response(status_line);
    // With status "HTTP/1.1 200 OK" and body "hi", this gives the status line, "Content-Length:
    // 2", "Connection: close", the extra headers, a blank line and "hi". Extra headers must end
    // each of their own lines with CRLF.
    response += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    response += extra_headers;
    response += "\r\n";
    response += body;
    return response;
}

namespace {

int bound_loopback_socket(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // Leaving the port at zero lets the kernel pick a free one, which getsockname then reads back.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE; an error or a
        // zero-byte send just stops the sending.
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        data.remove_prefix(static_cast<size_t>(sent));
    }
}

}

LoopbackServer::LoopbackServer(Handler handler, std::optional<TlsIdentity> identity)
    : m_handler(std::move(handler))
{
    if (identity) {
        // A client that hangs up mid-write must not kill the test run.
        ::signal(SIGPIPE, SIG_IGN);
        m_tls = SSL_CTX_new(TLS_server_method());
        if (!m_tls
            || SSL_CTX_use_certificate_chain_file(m_tls, identity->certificate.c_str()) != 1
            || SSL_CTX_use_PrivateKey_file(m_tls, identity->key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the TLS identity");
    }
    m_listen_fd = bound_loopback_socket(m_port);
    // The stop pipe must exist before the thread starts, because serve polls its read end from its
    // first pass.
    if (::listen(m_listen_fd, 16) != 0 || ::pipe2(m_stop_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("listen failed");
    m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    char stop = 1;
    (void)!::write(m_stop_pipe[1], &stop, 1);
    // The thread is joined before the descriptors are closed, since it keeps polling the listening
    // socket and the pipe until it reads the stop byte.
    m_thread.join();
    ::close(m_listen_fd);
    ::close(m_stop_pipe[0]);
    ::close(m_stop_pipe[1]);
    if (m_tls)
        SSL_CTX_free(m_tls);
}

std::string LoopbackServer::url(std::string_view path) const
{
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + std::string(path);
}

std::vector<std::string> LoopbackServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackServer::serve()
{
    for (;;) {
        pollfd fds[2] = { { m_listen_fd, POLLIN, 0 }, { m_stop_pipe[0], POLLIN, 0 } };
        // A failing poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0)
            continue;
        // The stop check comes before accept, so a connection still pending at shutdown is not
        // answered.
        if (fds[1].revents)
            return;
        int client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        answer(client);
        ::close(client);
    }
}

void LoopbackServer::answer(int client)
{
    // Long enough for a client under the sanitizers on a loaded machine to
    // reach its TLS hello; a shorter wait cut the handshake off there.
    timeval timeout { 30, 0 };
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* tls = nullptr;
    if (m_tls) {
        tls = SSL_new(m_tls);
        SSL_set_fd(tls, client);
        // A client that refuses our certificate ends the exchange here.
        if (SSL_accept(tls) != 1) {
            SSL_free(tls);
            return;
        }
    }
    auto receive = [&](char* buffer, int size) -> int {
        return tls ? SSL_read(tls, buffer, size) : static_cast<int>(::recv(client, buffer, static_cast<size_t>(size), 0));
    };

    std::string head;
    char buffer[4096];
    // The head is read until the blank line. A client that closes, or stays silent past the
    // receive timeout, ends the loop early, and the handler still runs with whatever path could be
    // parsed, possibly empty.
    while (head.find("\r\n\r\n") == std::string::npos) {
        int got = receive(buffer, sizeof buffer);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<size_t>(got));
    }
    // "GET /path HTTP/1.1"
    std::string path;
    // For "GET /a?b HTTP/1.1" the text between the first two spaces is "/a?b"; a head with fewer
    // than two spaces leaves the path empty.
    auto first = head.find(' ');
    auto second = first == std::string::npos ? first : head.find(' ', first + 1);
    if (second != std::string::npos)
        path = head.substr(first + 1, second - first - 1);
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(head);
    }
    // The handler runs on the server thread, not the test's thread.
    std::string response = m_handler(path);
    if (tls) {
        if (!response.empty())
            SSL_write(tls, response.data(), static_cast<int>(response.size()));
        SSL_shutdown(tls);
        SSL_free(tls);
    } else {
        send_all(client, response);
    }
    ::shutdown(client, SHUT_WR);
}

// The socket is bound but never listens, so connections to the port are refused while it stays
// reserved.
RefusedPort::RefusedPort()
{
    m_fd = bound_loopback_socket(m_port);
}

RefusedPort::~RefusedPort()
{
    ::close(m_fd);
}

}
