#pragma once

// The first instance's side: receive hand-offs on the GLib main loop.

#include <base/error_or.h>
#include "src/lib/single_instance/payload.h"

#include <functional>
#include <glib.h>
#include <list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::single_instance {

class Listener {
public:
    using Callback = std::function<void(std::string working_folder, std::vector<std::string> arguments)>;

    // Binds `socket_path`, first removing a stale socket there; fails when
    // someone answers on it or the path is not a socket. The callback runs on
    // the thread of `context` (the default context when null) before the
    // sender gets its answer. Create, use and destroy it on that thread.
    static base::ErrorOr<std::unique_ptr<Listener>> start(std::string socket_path, Callback callback, GMainContext* context = nullptr);

    // Stops listening and removes the socket if it is still ours.
    ~Listener();

    Listener(Listener const&) = delete;
    Listener& operator=(Listener const&) = delete;

    std::string const& socket_path() const { return m_socket_path; }

private:
    struct Connection;

    Listener(std::string socket_path, Callback callback, GMainContext* context);

    static gboolean accept_cb(gint fd, GIOCondition condition, gpointer user_data);
    static gboolean connection_cb(gint fd, GIOCondition condition, gpointer user_data);
    void accept_pending();
    // Answers false when the connection is finished and has been dropped.
    bool serve(Connection& connection);
    void drop(Connection& connection);

    std::string m_socket_path;
    Callback m_callback;
    GMainContext* m_context { nullptr };
    int m_fd { -1 };
    GSource* m_accept_source { nullptr };
    dev_t m_device { 0 };
    ino_t m_inode { 0 };
    std::list<std::unique_ptr<Connection>> m_connections;
    // Lets a callback that destroys the listener be noticed afterwards.
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
};

}
