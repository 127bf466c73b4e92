/*
 * Tests the hand-off between a listener and later launches over real Unix sockets in a temporary
 * runtime folder. Each test points XDG_RUNTIME_DIR at a fresh folder, derives the socket path from
 * it and restores the variable in TearDown. The listener runs on the default GLib main context of
 * the test thread, so clients run on other threads via std::async while pump iterates that context
 * until the client's future is ready, and the listener's callback appends to m_received. Raw
 * sockets that are bound but never accept play the part of stalled or dead instances.
 */
#include "src/lib/single_instance/single_instance.h"
#include <testing/temporary_folder.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace velmora::single_instance;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Expected where the listener repairs an invalid byte sequence, as the third case of
// DeliversAwkwardPayloadsToTheRunningInstance shows.
std::string const fffd = "\xEF\xBF\xBD";

class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The previous value is kept so TearDown can put it back, or unset the variable when there
        // was none.
        char const* old = std::getenv("XDG_RUNTIME_DIR");
        if (old)
            m_saved_runtime = old;
        // Set before socket_path is called so the derived path lies inside m_runtime.
        setenv("XDG_RUNTIME_DIR", m_runtime.string().c_str(), 1);
        auto path = velmora::single_instance::socket_path("net.velmora.papp");
        ASSERT_FALSE(path.is_error()) << path.error_text();
        m_path = path.release_value();
    }
    void TearDown() override
    {
        if (m_saved_runtime)
            setenv("XDG_RUNTIME_DIR", m_saved_runtime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    // Runs the default main context (the listener's) until `future` is ready.
    template<typename T>
    T pump(std::future<T>& future)
    {
        // A 30 s cap turns a stuck listener into a failure instead of a hang; future.get() still
        // waits for the client, whose own timeout bounds it.
        auto const deadline = std::chrono::steady_clock::now() + 30s;
        while (future.wait_for(0s) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no result in time";
                break;
            }
            // Dispatches at most one ready source without blocking; when none was ready, sleep 1
            // ms instead of spinning.
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(1ms);
        }
        return future.get();
    }

    std::unique_ptr<Listener> start_listener()
    {
        // The callback runs on this thread inside pump, so m_received is never touched from the
        // client threads.
        auto listener = Listener::start(m_path, [this](std::string folder, std::vector<std::string> arguments) {
            m_received.push_back({ std::move(folder), std::move(arguments) });
        });
        EXPECT_FALSE(listener.is_error()) << listener.error_text();
        // Null on failure lets callers ASSERT_TRUE after the EXPECT has recorded the error text.
        return listener.is_error() ? nullptr : listener.release_value();
    }

    std::future<HandOffResult> hand_off_async(std::string payload, std::chrono::milliseconds timeout = 10s)
    {
        // Path and payload are copied into the lambda, so the client thread reads no fixture
        // members.
        return std::async(std::launch::async, [path = m_path, payload = std::move(payload), timeout] {
            return try_hand_off(path, payload, timeout);
        });
    }

    bool socket_exists() const
    {
        struct stat info {};
        // lstat does not follow a link, so only a socket file itself at the path counts.
        return lstat(m_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    }

    // A socket bound at the path; listening or not, it never accepts.
    int bind_raw(bool listening)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // No terminator is copied; the zeroed sockaddr_un supplies it while the path is shorter
        // than sun_path.
        std::copy(m_path.begin(), m_path.end(), address.sun_path);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        if (listening) {
            // With a backlog of 4 the kernel completes queued connections, yet nothing ever
            // accepts them.
            EXPECT_EQ(listen(fd, 4), 0);
        }
        return fd;
    }

    // Sends `bytes`, closes its writing side and collects everything the
    // listener answers until it closes.
    std::future<std::string> exchange_async(std::string bytes)
    {
        return std::async(std::launch::async, [path = m_path, bytes = std::move(bytes)] {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::copy(path.begin(), path.end(), address.sun_path);
            std::string answer;
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                // End of input makes the listener's recv return 0, so it answers what it got and
                // then closes, which ends the read loop below.
                shutdown(fd, SHUT_WR);
                char buffer[64];
                pollfd entry { fd, POLLIN, 0 };
                // Reads until the listener closes, an error, or 10 s without data; two answered
                // messages give eight bytes.
                while (poll(&entry, 1, 10000) > 0) {
                    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
                    if (n <= 0)
                        break;
                    answer.append(buffer, static_cast<size_t>(n));
                }
            }
            close(fd);
            return answer;
        });
    }

    test_support::TemporaryFolder m_runtime { "velmora-si" };
    std::optional<std::string> m_saved_runtime;
    std::string m_path;
    // What the callback received, in arrival order, compared with == against expected HandOff
    // values.
    std::vector<HandOff> m_received;
};


TEST_F(HandOffTest, DeliversAwkwardPayloadsToTheRunningInstance)
{
    auto listener = start_listener();
    ASSERT_TRUE(listener);
    struct Case {
        std::string folder;
        std::vector<std::string> arguments;
        HandOff expected;
    };
    // Invalid bytes become the replacement sequence, a '|' inside an argument splits it in two, an
    // empty folder stays empty, and the 300000-byte argument spans several of the listener's
    // 65536-byte reads.
    Case const cases[] = {
        { "/home/u", { "/usr/bin/velmora", "velm://auth?access=a.b&refresh=c" }, { "/home/u", { "/usr/bin/velmora", "velm://auth?access=a.b&refresh=c" } } },
        { "/home/Пользователь", { "/opt/велмора", "velm://поиск" }, { "/home/Пользователь", { "/opt/велмора", "velm://поиск" } } },
        { "/w", { "/p", "a\xFF" "b\xC3" }, { "/w", { "/p", "a" + fffd + "b" + fffd } } },
        { "/w", { "/p", "velm://a|b" }, { "/w", { "/p", "velm://a", "b" } } },
        { "", { "/p" }, { "", { "/p" } } },
        { "/w", { "/p", std::string(300000, 'x') }, { "/w", { "/p", std::string(300000, 'x') } } },
    };
    for (auto const& c : cases) {
        // Cleared per case so each hand-off is checked alone.
        m_received.clear();
        auto result = hand_off_async(build_payload(c.folder, c.arguments));
        EXPECT_EQ(pump(result), HandOffResult::HandedOff);
        ASSERT_EQ(m_received.size(), 1u);
        EXPECT_EQ(m_received[0], c.expected);
    }
}

TEST_F(HandOffTest, AnswersEveryMessageAndActsOnlyOnHandOffs)
{
    auto listener = start_listener();
    ASSERT_TRUE(listener);
    // One such four-byte answer is expected per complete message, whatever its tag.
    std::string const one = encode_u32(1);
    struct Case {
        char const* what;
        std::string bytes;
        std::string answer;
        std::vector<HandOff> received;
    };
    // Another tag is answered but never reaches the callback; an empty payload gives an empty
    // folder and no arguments; bytes after the zero byte are ignored; a length over the bound and
    // a truncated message get no answer, since feed fails on the one and the peer closes
    // mid-message on the other.
    Case const cases[] = {
        { "other tag, then a hand-off", encode_message(7, "/x|/y\0"s) + encode_message(hand_off_tag, build_payload("/w", std::vector<std::string> { "/p" })),
            one + one, { { "/w", { "/p" } } } },
        { "empty hand-off", encode_message(hand_off_tag, ""), one, { { "", {} } } },
        { "bytes after the zero byte", encode_message(hand_off_tag, "/w|a\0|b"s), one, { { "/w", { "a" } } } },
        { "length beyond the bound", encode_u32(hand_off_tag) + encode_u32(0xFFFFFFFF) + "abc", "", {} },
        { "truncated message", encode_u32(hand_off_tag) + encode_u32(10) + "abc", "", {} },
    };
    for (auto const& c : cases) {
        m_received.clear();
        auto answer = exchange_async(c.bytes);
        EXPECT_EQ(pump(answer), c.answer) << c.what;
        EXPECT_EQ(m_received, c.received) << c.what;
    }
    // The listener survives all of it.
    auto result = hand_off_async(build_payload("/w", std::vector<std::string> { "/p" }));
    EXPECT_EQ(pump(result), HandOffResult::HandedOff);
}

TEST_F(HandOffTest, StaleSocketIsRemovedAndTakenOver)
{
    // Listening and then closing leaves the socket file with nobody behind it, so connect is
    // refused.
    close(bind_raw(true));
    ASSERT_TRUE(socket_exists());
    // The refused connect reports NoInstance and clears the dead file.
    EXPECT_EQ(try_hand_off(m_path, build_payload("", std::vector<std::string> { "/p" }), 2s), HandOffResult::NoInstance);
    EXPECT_FALSE(socket_exists());

    // Bound but never listening: Listener::start must clear it before it can bind.
    close(bind_raw(false));
    auto listener = start_listener();
    ASSERT_TRUE(listener);
    auto result = hand_off_async(build_payload("/w", std::vector<std::string> { "/p", "velm://x" }));
    EXPECT_EQ(pump(result), HandOffResult::HandedOff);
    EXPECT_EQ(m_received, (std::vector<HandOff> { { "/w", { "/p", "velm://x" } } }));
}

TEST_F(HandOffTest, ASocketSomeoneListensOnIsNeverRemoved)
{
    int silent = bind_raw(true);
    // Start fails while something listens, and must not remove that socket.
    EXPECT_TRUE(Listener::start(m_path, nullptr).is_error());
    EXPECT_TRUE(socket_exists());

    // It takes the connection but never answers, as a stalled first instance
    // does: the wait ends at the timeout, and no second window may open.
    EXPECT_EQ(try_hand_off(m_path, build_payload("", std::vector<std::string> { "/p" }), 300ms), HandOffResult::Busy);
    EXPECT_TRUE(socket_exists());

    // Busy from the hand-off becomes FirstIsBusy, and no listener is started.
    auto startup = hand_off_or_listen(m_path, build_payload("", std::vector<std::string> { "/p" }), 300ms, nullptr);
    EXPECT_EQ(startup.role, Role::FirstIsBusy);
    EXPECT_FALSE(startup.listener);
    EXPECT_TRUE(socket_exists());
    close(silent);
}

// The later instance waits for a first instance that resumes late, and the
// link reaches it once; one that closes the connection unanswered refused the
// payload, so the later one runs on its own.
TEST_F(HandOffTest, ALateFirstInstanceGetsTheLinkOnce)
{
    auto listener = start_listener();
    ASSERT_TRUE(listener);
    auto result = hand_off_async(build_payload("/w", std::vector<std::string> { "/p", "velm://late" }));
    // The main loop is held: nothing is served for a while.
    std::this_thread::sleep_for(700ms);
    // The main context is not iterated yet, so the connection waits in the backlog and the client
    // is still waiting.
    EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
    // Once pumped, the queued connection is accepted and answered well within the 10 s timeout.
    EXPECT_EQ(pump(result), HandOffResult::HandedOff);
    EXPECT_EQ(m_received, (std::vector<HandOff> { { "/w", { "/p", "velm://late" } } }));
    // Destroying the listener removes its socket, so bind_raw can bind the path again.
    listener.reset();

    int closing = bind_raw(true);
    auto refused = std::async(std::launch::async, [closing] {
        // Closes without reading or answering; try_hand_off reports NoAnswer whether its send or
        // its recv notices the close.
        int connection = accept(closing, nullptr, nullptr);
        close(connection);
    });
    EXPECT_EQ(try_hand_off(m_path, build_payload("", std::vector<std::string> { "/p" }), 5s), HandOffResult::NoAnswer);
    refused.get();
    close(closing);
}

// Whatever a crash or a stray tool left at the path is replaced by a
// listening socket; only a folder with content and what belongs to another
// user stay, and that start runs on its own.
TEST_F(HandOffTest, WhatIsNotAListeningSocketIsReplaced)
{
    enum class Expect {
        Replaced,
        Kept,
    };
    struct Case {
        char const* label;
        std::function<void(std::string const&)> make;
        Expect expect;
        bool needs_root { false };
    };
    auto file = [](std::string const& path) { close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)); };
    Case const cases[] = {
        { "an empty file", file, Expect::Replaced },
        { "a file with content", [](std::string const& path) {
             int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
             ASSERT_EQ(write(fd, "x", 1), 1);
             close(fd);
         }, Expect::Replaced },
        { "an empty folder", [](std::string const& path) { mkdir(path.c_str(), 0700); }, Expect::Replaced },
        { "a link to nowhere", [](std::string const& path) { ASSERT_EQ(symlink("/nonexistent", path.c_str()), 0); }, Expect::Replaced },
        { "a socket nobody listens on", [](std::string const& path) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address {};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(fd);
         }, Expect::Replaced },
        { "a folder with content", [](std::string const& path) {
             mkdir(path.c_str(), 0700);
             close(open((path + "/inside").c_str(), O_CREAT | O_WRONLY, 0600));
         }, Expect::Kept },
        { "another user's file", [file](std::string const& path) {
             file(path);
             // Changing the owner to another uid and gid needs root, hence needs_root.
             ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
         }, Expect::Kept, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Root-only cases are skipped, not failed, for other users.
        if (c.needs_root && geteuid() != 0)
            continue;
        // Clears whatever the previous case left, including a folder with content.
        std::filesystem::remove_all(m_path);
        c.make(m_path);
        struct stat before {};
        ASSERT_EQ(lstat(m_path.c_str(), &before), 0);
        // No listener is behind the path, so the call either takes the path over as First or
        // leaves it and runs Independent.
        auto startup = hand_off_or_listen(m_path, build_payload("", std::vector<std::string> { "/p" }), 300ms, nullptr);
        struct stat after {};
        ASSERT_EQ(lstat(m_path.c_str(), &after), 0);
        if (c.expect == Expect::Replaced) {
            EXPECT_EQ(startup.role, Role::First);
            EXPECT_TRUE(S_ISSOCK(after.st_mode));
        } else {
            EXPECT_EQ(startup.role, Role::Independent);
            // Same inode and mode show the entry was left untouched.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        // Destroying the listener removes its socket before the next case.
        startup.listener.reset();
    }
    std::filesystem::remove_all(m_path);
}

TEST_F(HandOffTest, TwoLaterInstancesAtOnceBothHandOff)
{
    auto listener = start_listener();
    ASSERT_TRUE(listener);
    auto first = hand_off_async(build_payload("/a", std::vector<std::string> { "/p", "velm://one" }));
    auto second = hand_off_async(build_payload("/b", std::vector<std::string> { "/p", "velm://two" }));
    EXPECT_EQ(pump(first), HandOffResult::HandedOff);
    EXPECT_EQ(pump(second), HandOffResult::HandedOff);
    // The two clients race, so receipt order is not fixed; sorting by folder makes the check
    // order-free.
    std::sort(m_received.begin(), m_received.end(), [](auto const& l, auto const& r) { return l.working_folder < r.working_folder; });
    EXPECT_EQ(m_received, (std::vector<HandOff> { { "/a", { "/p", "velm://one" } }, { "/b", { "/p", "velm://two" } } }));
}

TEST_F(HandOffTest, StartUpRolesFollowTheRunningInstance)
{
    auto received = [this](std::string folder, std::vector<std::string> arguments) {
        m_received.push_back({ std::move(folder), std::move(arguments) });
    };
    // Nothing is at the path, so this call listens and its own payload never reaches its callback.
    auto first = hand_off_or_listen(m_path, build_payload("/a", std::vector<std::string> { "/p" }), 2s, received);
    ASSERT_EQ(first.role, Role::First);
    ASSERT_TRUE(first.listener);
    EXPECT_TRUE(m_received.empty());

    // On another thread because it blocks until this thread's main context, driven by pump,
    // answers.
    auto later = std::async(std::launch::async, [this] {
        return hand_off_or_listen(m_path, build_payload("/b", std::vector<std::string> { "/p", "velm://x" }), 10s, nullptr).role;
    });
    EXPECT_EQ(pump(later), Role::HandedOff);
    EXPECT_EQ(m_received, (std::vector<HandOff> { { "/b", { "/p", "velm://x" } } }));

    // A payload past the bound the listener takes is kept back, and the later
    // launch is told so instead of becoming a second window; at the bound it goes.
    for (auto [size, role] : { std::pair { max_payload_bytes + 1, Role::PayloadTooLong }, std::pair { max_payload_bytes, Role::HandedOff } }) {
        m_received.clear();
        auto bytes = size; // clang does not capture a structured binding
        auto long_one = std::async(std::launch::async, [this, bytes] {
            // "|/p|" before it and the zero byte after: 5 bytes.
            std::vector<std::string> arguments { "/p", std::string(bytes - 5, 'a') };
            // The payload is 1 + 2 + 1 + (bytes - 5) + 1 = bytes long, so the first pass exceeds
            // the bound by exactly one byte.
            return hand_off_or_listen(m_path, build_payload("", arguments), 10s, nullptr).role;
        });
        EXPECT_EQ(pump(long_one), role) << size;
        // A too-long payload is never sent, so the callback gets nothing.
        EXPECT_EQ(m_received.size(), role == Role::HandedOff ? 1u : 0u) << size;
    }

    // After the first instance ends, the next start is the first again.
    first.listener.reset();
    // The listener's socket is gone, so the next launch finds no file and becomes First.
    EXPECT_FALSE(socket_exists());
    auto next = hand_off_or_listen(m_path, build_payload("/c", std::vector<std::string> { "/p" }), 2s, received);
    EXPECT_EQ(next.role, Role::First);
    EXPECT_TRUE(socket_exists());
}

TEST_F(HandOffTest, AListenerLeavesASuccessorsSocketInPlace)
{
    auto old_listener = start_listener();
    ASSERT_TRUE(old_listener);
    // Someone replaced the socket file (the old one was removed by hand).
    ASSERT_EQ(unlink(m_path.c_str()), 0);
    // A new socket file now sits at the path while the old listener still holds its own.
    auto successor = start_listener();
    ASSERT_TRUE(successor);
    // The old destructor finds a different device and inode at the path and so leaves the
    // successor's file.
    old_listener.reset();
    EXPECT_TRUE(socket_exists());
    auto result = hand_off_async(build_payload("/w", std::vector<std::string> { "/p" }));
    EXPECT_EQ(pump(result), HandOffResult::HandedOff);
}

}
