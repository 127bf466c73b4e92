/*
 * Accepts connections on the first instance's Unix socket and serves them from GLib sources on one
 * main context. start binds under a path lock, replacing a non-listening leftover, records the
 * socket file's device and inode and attaches an accept source; each accepted same-user connection
 * gets its own source and MessageReader. serve feeds what arrives to the reader, runs the callback
 * for each hand-off message and answers every complete message with four bytes. The destructor
 * drops all connections and unlinks the socket only if it is still this listener's file.
 */
#include "src/lib/single_instance/listener.h"

#include "src/lib/single_instance/socket_util.h"

#include <cerrno>
#include <cstring>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::single_instance {

using base::Error;

// Owned through m_connections; its source callback holds a raw pointer, so the entry must stay
// listed until drop destroys that source.
struct Listener::Connection {
    Listener* owner { nullptr };
    detail::Fd fd;
    GSource* source { nullptr };
    MessageReader reader;
};

Listener::Listener(std::string socket_path, Callback callback, GMainContext* context)
    : m_socket_path(std::move(socket_path))
    , m_callback(std::move(callback))
    , m_context(context)
{
}

base::ErrorOr<std::unique_ptr<Listener>> Listener::start(std::string socket_path, Callback callback, GMainContext* context)
{
    auto address = detail::unix_address(socket_path);
    if (address.is_error())
        return address.error();
    // Held until start returns, covering bind, the probe, the removal and listen.
    auto lock = detail::PathLock::acquire(socket_path);
    if (lock.is_error())
        return lock.error();

    // Non-blocking so accept_pending can drain the backlog until accept4 fails.
    detail::Fd fd { socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) };
    if (fd.get() < 0)
        return Error::from(std::string("cannot create socket: ") + std::strerror(errno));
    auto bind_socket = [&] { return bind(fd.get(), reinterpret_cast<sockaddr const*>(&address.value()), sizeof(sockaddr_un)); };
    if (bind_socket() != 0) {
        if (errno != EADDRINUSE)
            return Error::from("cannot bind " + socket_path + ": " + std::strerror(errno));
        // EADDRINUSE only says something is at the path; a live listener there must be left alone.
        if (detail::probe_socket(socket_path) == detail::SocketState::Listening)
            return Error::from("another instance listens on " + socket_path);
        // Anything else there (a dead socket, a file, a folder) is left over.
        if (!detail::remove_stale_entry(socket_path))
            return Error::from("cannot remove what is at " + socket_path);
        if (bind_socket() != 0)
            return Error::from("cannot bind " + socket_path + ": " + std::strerror(errno));
    }
    chmod(socket_path.c_str(), 0600);
    if (listen(fd.get(), 16) != 0) {
        int error = errno;
        // A bound socket that cannot listen is removed so the next launch does not find it; errno
        // is saved first because unlink may change it.
        unlink(socket_path.c_str());
        return Error::from("cannot listen on " + socket_path + ": " + std::strerror(error));
    }

    std::unique_ptr<Listener> listener { new Listener(std::move(socket_path), std::move(callback), context) };
    struct stat info {};
    // The device and inode identify this exact file, so the destructor can tell it from a
    // successor's socket at the same path.
    if (lstat(listener->m_socket_path.c_str(), &info) == 0) {
        listener->m_device = info.st_dev;
        listener->m_inode = info.st_ino;
    }
    listener->m_fd = fd.release();
    listener->m_accept_source = g_unix_fd_source_new(listener->m_fd, G_IO_IN);
    g_source_set_callback(listener->m_accept_source, G_SOURCE_FUNC(accept_cb), listener.get(), nullptr);
    g_source_attach(listener->m_accept_source, context);
    return listener;
}

Listener::~Listener()
{
    *m_alive = false;
    // drop erases the entry, so the loop takes each new front until none remain.
    while (!m_connections.empty())
        drop(*m_connections.front());
    if (m_accept_source) {
        g_source_destroy(m_accept_source);
        g_source_unref(m_accept_source);
    }
    {
        // Under the lock so a successor's fresh socket is never the one removed.
        auto lock = detail::PathLock::acquire(m_socket_path);
        struct stat info {};
        if (lstat(m_socket_path.c_str(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
            unlink(m_socket_path.c_str());
        if (m_fd >= 0)
            close(m_fd);
    }
}

gboolean Listener::accept_cb(gint, GIOCondition, gpointer user_data)
{
    static_cast<Listener*>(user_data)->accept_pending();
    return G_SOURCE_CONTINUE;
}

void Listener::accept_pending()
{
    // Runs until accept4 fails, normally once the backlog is empty; connections from another user
    // are skipped.
    while (true) {
        detail::Fd fd { accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC) };
        if (fd.get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!detail::peer_is_this_user(fd.get()))
            continue;
        auto connection = std::make_unique<Connection>();
        connection->owner = this;
        connection->fd = std::move(fd);
        // HUP and ERR wake serve too, whose recv then returns 0 or an error and drops the
        // connection.
        connection->source = g_unix_fd_source_new(connection->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(connection->source, G_SOURCE_FUNC(connection_cb), connection.get(), nullptr);
        g_source_attach(connection->source, m_context);
        m_connections.push_back(std::move(connection));
    }
}

gboolean Listener::connection_cb(gint, GIOCondition, gpointer user_data)
{
    auto& connection = *static_cast<Connection*>(user_data);
    return connection.owner->serve(connection) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool Listener::serve(Connection& connection)
{
    // A message larger than one read spans several calls; the reader keeps the partial bytes
    // between them.
    char buffer[65536];
    ssize_t n = recv(connection.fd.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    // Zero bytes is the peer closing, so a message cut short before it is never answered.
    if (n <= 0) {
        drop(connection);
        return false;
    }
    auto messages = connection.reader.feed(std::string_view(buffer, static_cast<size_t>(n)));
    if (messages.is_error()) {
        // A length beyond the bound cannot be a real hand-off; leaving it
        // unanswered lets the sender start on its own instead of losing its link.
        drop(connection);
        return false;
    }
    // Copied before any callback: if the callback destroys the listener, this copy still shows it.
    auto alive = m_alive;
    for (auto& message : messages.value()) {
        if (message.tag == hand_off_tag && m_callback) {
            auto hand_off = decode_payload(message.payload);
            try {
                m_callback(std::move(hand_off.working_folder), std::move(hand_off.arguments));
            } catch (...) {
                // Nothing may unwind through the main loop.
            }
            // The destructor already dropped this connection; return without touching it.
            if (!*alive)
                return false;
        }
        // Four bytes into an idle local socket do not block; a peer that does
        // not read its answers is dropped.
        std::string const answer = encode_u32(hand_off_answer);
        // Every complete message gets one answer, so a sender of two messages receives eight
        // bytes.
        if (send(connection.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(answer.size())) {
            drop(connection);
            return false;
        }
    }
    return true;
}

void Listener::drop(Connection& connection)
{
    // The source goes first so no later dispatch reaches the Connection that remove_if then frees;
    // callers must not use it afterwards.
    g_source_destroy(connection.source);
    g_source_unref(connection.source);
    m_connections.remove_if([&](auto const& entry) { return entry.get() == &connection; });
}

}
