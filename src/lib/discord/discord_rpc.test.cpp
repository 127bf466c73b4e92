/*
 * Runs the start-up connection and update_rich_presence against a FakeDiscordServer in a private
 * folder, checking the frames that arrive and the error texts returned. Each test builds a
 * RuntimeFolder first. It clears the four folder variables and points XDG_RUNTIME_DIR at a fresh
 * SocketFolder, so connect_discord_at_startup, which reads the process environment, finds the fake
 * server at socket index 0. Together the tests cover a working connection, no server at start-up,
 * the server quitting mid-run, a server that never answers the handshake, and a poisoned lock.
 */
#include "src/lib/discord/discord_rpc.h"
#include "src/lib/discord/fake_discord_server.h"

#include "config/settings.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora::discord;
using namespace velmora::discord::testing;
using namespace std::chrono_literals;

namespace {

// Points the socket lookup at a fresh folder and puts the environment back.
class RuntimeFolder {
public:
    RuntimeFolder()
    {
        // Values are saved in the same order as variables, so the destructor can pair m_saved[i]
        // with variables[i]. An unset variable is saved as nullopt, so it is unset again rather
        // than set to an empty value.
        for (auto const* name : variables) {
            char const* value = std::getenv(name);
            m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("XDG_RUNTIME_DIR", m_folder.string().c_str(), 1);
    }
    ~RuntimeFolder()
    {
        for (std::size_t i = 0; i < std::size(variables); ++i) {
            if (m_saved[i])
                ::setenv(variables[i], m_saved[i]->c_str(), 1);
            else
                ::unsetenv(variables[i]);
        }
    }

    // The path the client tries for the given index inside this folder; index 0 is the one the
    // tests serve on.
    std::string socket(int index) const { return ipc_socket_path(m_folder.string(), index); }

private:
    static constexpr char const* variables[] = { "XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP" };
    // Members are built before the constructor body runs, so the folder already exists when
    // XDG_RUNTIME_DIR is pointed at it.
    SocketFolder m_folder;
    std::vector<std::optional<std::string>> m_saved;
};

}

TEST(DiscordRpc, StartupConnectsAndUpdatesCarryTheActivity)
{
    RuntimeFolder runtime;
    FakeDiscordServer server(runtime.socket(0), ready_reply());

    DiscordRPC rpc = connect_discord_at_startup();
    ASSERT_TRUE(rpc.client.has_value());

    // The handshake is the first frame, so waiting for one frame returns once the connect call has
    // sent it.
    auto handshake = server.wait_for_frames(1);
    ASSERT_EQ(handshake.size(), 1u);
    // The payload is compared byte for byte: client_id sorts before v, and there are no spaces.
    EXPECT_EQ(handshake[0].payload, R"({"client_id":")" + std::string(velmora::settings::discord_app_id) + R"(","v":1})");

    // These texts carry quotes, a newline and non-ASCII text, and the empty strings in the next
    // call must still be sent.
    ASSERT_FALSE(update_rich_presence(rpc, "Смотрит \"Наруто\"", "Серия 1\n", "your_image_key").is_error());
    ASSERT_FALSE(update_rich_presence(rpc, "", "", "your_image_key").is_error());

    auto frames = server.wait_for_frames(3);
    ASSERT_EQ(frames.size(), 3u);
    std::string const large_text(velmora::settings::discord_large_text);
    std::string const activities[] = {
        R"({"assets":{"large_image":"your_image_key","large_text":")" + large_text + R"("},"details":"Смотрит \"Наруто\"","state":"Серия 1\n"})",
        R"({"assets":{"large_image":"your_image_key","large_text":")" + large_text + R"("},"details":"","state":""})",
    };
    // frames[0] is the handshake, so the activity frames start at index 1.
    for (int i = 0; i < 2; ++i) {
        auto parsed = nlohmann::json::parse(frames[i + 1].payload);
        // The dump uses ensure_ascii off, so the non-ASCII text compares raw, as it was sent.
        EXPECT_EQ(parsed.at("args").at("activity").dump(-1, ' ', false), activities[i]);
        // The pid sent is the calling process's own.
        EXPECT_EQ(parsed.at("args").at("pid"), ::getpid());
        EXPECT_EQ(parsed.at("cmd"), "SET_ACTIVITY");
    }
}

TEST(DiscordRpc, NoDiscordAtStartupStaysOffForTheRun)
{
    RuntimeFolder runtime;
    DiscordRPC rpc = connect_discord_at_startup();
    EXPECT_FALSE(rpc.client.has_value());

    auto before = update_rich_presence(rpc, "d", "s", "your_image_key");
    ASSERT_TRUE(before.is_error());
    EXPECT_EQ(before.error_text(), "Discord RPC client is not initialized");

    // Discord starts later: still nothing is tried.
    FakeDiscordServer server(runtime.socket(0), ready_reply());
    // The client is never refilled, so a server that appears later is ignored on every call.
    for (int call = 0; call < 2; ++call) {
        auto after = update_rich_presence(rpc, "d", "s", "your_image_key");
        ASSERT_TRUE(after.is_error());
        EXPECT_EQ(after.error_text(), "Discord RPC client is not initialized");
    }
    // No connection attempt reached the server at all.
    EXPECT_EQ(server.connection_count(), 0);
}

TEST(DiscordRpc, DiscordQuitsWhileRunning)
{
    // The default action would end the test process if a write raised it.
    std::signal(SIGPIPE, SIG_DFL);

    RuntimeFolder runtime;
    FakeDiscordServer server(runtime.socket(0), ready_reply());
    DiscordRPC rpc = connect_discord_at_startup();
    ASSERT_TRUE(rpc.client.has_value());
    ASSERT_FALSE(update_rich_presence(rpc, "d", "s", "your_image_key").is_error());
    // go_away returns only after the connection is closed and the socket file removed, so the next
    // write has no reader.
    server.go_away();

    // Every later call fails with the same write error; the client is kept rather than dropped or
    // reconnected, as the check after the loop shows.
    for (int call = 0; call < 3; ++call) {
        auto result = update_rich_presence(rpc, "d", "s", "your_image_key");
        ASSERT_TRUE(result.is_error()) << "call " << call;
        EXPECT_EQ(result.error_text(), "Broken pipe (os error 32)");
    }
    EXPECT_TRUE(rpc.client.has_value());
}

TEST(DiscordRpc, SilentDiscordDoesNotHoldStartup)
{
    RuntimeFolder runtime;
    // With no reply, the server records the handshake but never answers it.
    FakeDiscordServer server(runtime.socket(0), std::nullopt);

    auto started = std::chrono::steady_clock::now();
    DiscordRPC rpc = connect_discord_at_startup();
    auto waited = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(rpc.client.has_value());
    // The bound is the client's reply timeout plus slack for a slow machine.
    EXPECT_LT(waited, ConnectOptions {}.reply_timeout + 5s);
    // After giving up on the reply, the client closes its socket.
    EXPECT_TRUE(server.wait_for_peer_close());
}

TEST(DiscordRpc, PoisonedLockIsReportedFirst)
{
    RuntimeFolder runtime;
    FakeDiscordServer server(runtime.socket(0), ready_reply());

    struct Case {
        bool connected;
        char const* text;
    };
    // Both cases expect the poison text, which shows the poisoned flag is checked before the
    // client's presence.
    Case const cases[] = {
        { true, "poisoned lock: another task failed inside" },
        { false, "poisoned lock: another task failed inside" },
    };
    for (auto const& c : cases) {
        DiscordRPC rpc { std::nullopt };
        // The fake server accepts a single connection, so only the first case connects and sends a
        // handshake.
        if (c.connected)
            rpc.client = DiscordIpcClient::connect("1281636012517343232", { .socket_folder = ipc_socket_folder(socket_folder_environment_from_process()) }).release_value();
        rpc.poisoned = true;
        auto result = update_rich_presence(rpc, "d", "s", "your_image_key");
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error_text(), c.text);
    }
    // Nothing but the handshake reached Discord.
    EXPECT_EQ(server.wait_for_frames(2, 200ms).size(), 1u);
}
