/*
 * Runs the Discord IPC client against fake or hand-made Unix-socket listeners and checks what
 * reaches them byte by byte. The rows cover the socket folder and path rules, which socket connect
 * picks, how far the handshake reply is trusted, and how set_activity frames look. They also cover
 * what happens when Discord quits, stops reading, or the client has been moved from. Each test
 * makes its own SocketFolder, so listeners from different rows never share a socket name.
 */
#include "src/lib/discord/fake_discord_server.h"
#include "src/lib/discord/ipc_client.h"

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

using namespace velmora::discord;
using namespace velmora::discord::testing;
using namespace std::chrono_literals;

namespace {

// The handshake test expects this text verbatim inside its payload, so the two must change
// together.
constexpr char const* client_id = "1281636012517343232";

// Points connect at the test's own folder instead of the process environment.
ConnectOptions options_for(SocketFolder const& folder)
{
    ConnectOptions options;
    options.socket_folder = folder.string();
    // Short, for the rows that wait it out, yet long enough for a fake Discord on a
    // loaded machine under the sanitizers to answer the rows that expect a reply.
    options.reply_timeout = 2s;
    return options;
}

// Builds a frame by hand: opcode, then length, each as four little-endian bytes, then the payload.
// Example: opcode 0, length 2 gives 00 00 00 00 02 00 00 00 before the payload. The length is
// passed apart from the payload so rows can state a length the payload does not match.
std::string frame_bytes(std::uint32_t opcode, std::uint32_t length, std::string const& payload)
{
    std::string out;
    for (auto value : { opcode, length })
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(value >> (8 * i)));
    return out + payload;
}

}

TEST(IpcSocketFolder, FirstSetVariableElseTmp)
{
    struct Case {
        SocketFolderEnvironment environment;
        char const* folder;
    };
    // Rows go down the priority order XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP, each with every earlier
    // variable unset or empty.
    Case const cases[] = {
        { { "/run/user/1000", "/t1", "/t2", "/t3" }, "/run/user/1000" },
        { { nullptr, "/t1", "/t2", "/t3" }, "/t1" },
        { { nullptr, nullptr, "/t2", "/t3" }, "/t2" },
        { { nullptr, nullptr, nullptr, "/t3" }, "/t3" },
        { { nullptr, nullptr, nullptr, nullptr }, "/tmp" },
        // An empty value names no folder.
        { { "", "/t1", nullptr, nullptr }, "/t1" },
        { { "", "", "", "" }, "/tmp" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(ipc_socket_folder(c.environment), c.folder);

    // A slash is added only when the folder lacks one, so "/tmp/" does not become "/tmp//".
    EXPECT_EQ(ipc_socket_path("/run/user/1000", 0), "/run/user/1000/discord-ipc-0");
    EXPECT_EQ(ipc_socket_path("/tmp/", 9), "/tmp/discord-ipc-9");
}

// The comparison is exact, so key order and the absence of spaces in the handshake JSON both
// matter; opcode 0 is the handshake.
TEST(IpcClient, HandshakeBytesOnTheWire)
{
    SocketFolder folder;
    FakeDiscordServer server(ipc_socket_path(folder.string(), 0), ready_reply());

    auto client = DiscordIpcClient::connect(client_id, options_for(folder));
    ASSERT_FALSE(client.is_error()) << client.error_text();

    server.wait_for_frames(1);
    std::string const payload = R"({"client_id":"1281636012517343232","v":1})";
    EXPECT_EQ(server.received_bytes(), frame_bytes(0, payload.size(), payload));
}

// Socket 0 is unusable in three ways; socket 1 must get the handshake and socket 2 must never be
// contacted, since connect stops at the first success. The BacklogFull row depends on connect
// being non-blocking, which makes it fail at once rather than wait.
TEST(IpcClient, TakesTheFirstSocketThatAccepts)
{
    enum class Zero { Missing, Stale, BacklogFull };
    for (auto zero : { Zero::Missing, Zero::Stale, Zero::BacklogFull }) {
        SocketFolder folder;
        if (zero == Zero::Stale)
            make_stale_socket(ipc_socket_path(folder.string(), 0));
        // Optional, so the full listener exists only in its own row and is gone when the iteration
        // ends.
        std::optional<FullListener> full;
        if (zero == Zero::BacklogFull)
            full.emplace(ipc_socket_path(folder.string(), 0));
        FakeDiscordServer one(ipc_socket_path(folder.string(), 1), ready_reply());
        FakeDiscordServer two(ipc_socket_path(folder.string(), 2), ready_reply());

        auto client = DiscordIpcClient::connect(client_id, options_for(folder));
        ASSERT_FALSE(client.is_error()) << client.error_text();
        EXPECT_EQ(one.wait_for_frames(1).size(), 1u);
        EXPECT_EQ(one.connection_count(), 1);
        EXPECT_EQ(two.connection_count(), 0);
    }
}

// All ten paths fail, so connect returns its own text rather than any per-socket error.
TEST(IpcClient, NoSocketAtAll)
{
    SocketFolder folder;
    auto client = DiscordIpcClient::connect(client_id, options_for(folder));
    ASSERT_TRUE(client.is_error());
    EXPECT_EQ(client.error_text(), "Couldn't connect to the Discord IPC socket");
}

// fits is 22 characters of prefix, 40 pads and 2 closing characters: exactly 64, the bound set
// below.
TEST(IpcClient, HandshakeReplyIsReadWholeWithinBounds)
{
    // The bound is small here so that both sides of it are cheap to send.
    std::string const fits = R"({"evt":"READY","pad":")" + std::string(64 - 24, 'x') + R"("})";
    ASSERT_EQ(fits.size(), 64u);

    struct Case {
        char const* name;
        std::optional<std::string> reply;
        bool connects;
    };
    // Only the length and the JSON validity of the reply are checked, so opcode 7 passes. Silence
    // and short reads fail by the deadline. A length over the bound is refused from the header
    // alone, before any payload buffer is sized.
    Case const cases[] = {
        { "READY frame", ready_reply(), true },
        { "reply of exactly the bound", frame_bytes(1, 64, fits), true },
        { "opcode and content are not looked at", frame_bytes(7, 2, "[]"), true },
        { "never answers", std::nullopt, false },
        { "half a header, then silence", std::string("\x01\x00\x00", 3), false },
        { "payload shorter than its length, then silence", frame_bytes(1, 40, R"({"evt":)"), false },
        { "longer than the bound", frame_bytes(1, 65, fits + " "), false },
        { "length far beyond the bound", frame_bytes(1, 0xffffffff, ""), false },
        { "not JSON", frame_bytes(1, 9, "not json!"), false },
        { "not UTF-8", frame_bytes(1, 10, "{\"a\":\"\xff\xfe\"}"), false },
        { "empty payload", frame_bytes(1, 0, ""), false },
    };
    // A fresh folder and server per row keeps a connection left over from one row from answering
    // the next.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SocketFolder folder;
        FakeDiscordServer server(ipc_socket_path(folder.string(), 0), c.reply);
        auto options = options_for(folder);
        options.max_reply_length = 64;

        auto started = std::chrono::steady_clock::now();
        auto client = DiscordIpcClient::connect(client_id, options);
        auto waited = std::chrono::steady_clock::now() - started;

        // The time check catches a connect that would hang on the silent rows; the slack allows
        // for slow machines.
        EXPECT_EQ(!client.is_error(), c.connects);
        // Generous slack: this guards against waiting for ever, not speed.
        EXPECT_LT(waited, options.reply_timeout + 5s);
        if (!c.connects) {
            // Every failure path after the socket opens must close it, whether through
            // FileDescriptor or the client's destructor.
            EXPECT_TRUE(server.wait_for_peer_close()) << "the socket must be closed on failure";
        }
    }
}

// connect blocks the calling thread, so the server is told to go away from a second thread once
// the handshake has arrived. The server sends no reply first.
TEST(IpcClient, ServerThatClosesDuringHandshake)
{
    SocketFolder folder;
    FakeDiscordServer server(ipc_socket_path(folder.string(), 0), std::nullopt);
    std::thread closer([&] {
        server.wait_for_frames(1);
        server.go_away();
    });
    auto client = DiscordIpcClient::connect(client_id, options_for(folder));
    closer.join();
    EXPECT_TRUE(client.is_error());
}

// frames[0] is the handshake, so the two updates are frames 1 and 2. The nonce is not known here:
// it is read back from each frame and only required to differ between them.
TEST(IpcClient, EachUpdateIsOneFrameWithItsOwnNonce)
{
    SocketFolder folder;
    FakeDiscordServer server(ipc_socket_path(folder.string(), 0), ready_reply());
    auto client = DiscordIpcClient::connect(client_id, options_for(folder));
    ASSERT_FALSE(client.is_error()) << client.error_text();

    Activity first { .state = "s1", .details = "d1", .assets = ActivityAssets { .large_image = "img", .large_text = "velmora.n" } };
    // Empty strings still appear as keys in the expected JSON; they are not dropped.
    Activity second { .state = "", .details = "" };
    ASSERT_FALSE(client.value().set_activity(first).is_error());
    ASSERT_FALSE(client.value().set_activity(second).is_error());

    auto frames = server.wait_for_frames(3);
    ASSERT_EQ(frames.size(), 3u);
    std::string const activities[] = {
        R"({"assets":{"large_image":"img","large_text":"velmora.n"},"details":"d1","state":"s1"})",
        R"({"details":"","state":""})",
    };
    std::string const pid = std::to_string(::getpid());
    std::set<std::string> nonces;
    for (int i = 0; i < 2; ++i) {
        auto const& frame = frames[i + 1];
        EXPECT_EQ(frame.opcode, 1u);
        auto nonce = nlohmann::json::parse(frame.payload).at("nonce").get<std::string>();
        nonces.insert(nonce);
        EXPECT_EQ(frame.payload, R"({"args":{"activity":)" + activities[i] + R"(,"pid":)" + pid + R"(},"cmd":"SET_ACTIVITY","nonce":")" + nonce + R"("})");
    }
    EXPECT_EQ(nonces.size(), 2u);
}

// If send could raise SIGPIPE, the whole test process would die here instead of the call returning
// EPIPE.
TEST(IpcClient, WritesAfterDiscordQuitFailWithTheSystemText)
{
    // The default action would end the test process if a write raised it.
    std::signal(SIGPIPE, SIG_DFL);

    SocketFolder folder;
    FakeDiscordServer server(ipc_socket_path(folder.string(), 0), ready_reply());
    auto client = DiscordIpcClient::connect(client_id, options_for(folder));
    ASSERT_FALSE(client.is_error()) << client.error_text();
    server.go_away();

    // A failed write keeps the socket, so every later call fails with the same text rather than a
    // different one.
    for (int call = 0; call < 3; ++call) {
        auto result = client.value().set_activity({ .details = "after" });
        ASSERT_TRUE(result.is_error()) << "call " << call;
        EXPECT_EQ(result.error_text(), "Broken pipe (os error 32)");
    }
}

// Discord stops reading: a write waits a short while for the socket to drain,
// then fails with the system's text; later calls fail at once until Discord
// reads again, and what reaches it is whole frames only.
TEST(IpcClient, ADiscordThatStopsReadingNeverHoldsTheCaller)
{
    // A hand-made listener is used because, after the handshake, nothing must read from the
    // connection, which lets the socket buffer fill.
    SocketFolder folder;
    auto path = ipc_socket_path(folder.string(), 0);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int connection = -1;
    // Reads exactly the 8-byte header and the payload length taken from its second word, then
    // replies once and stops reading.
    std::thread handshake([&] {
        connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char header[8];
        ASSERT_EQ(::recv(connection, header, sizeof header, MSG_WAITALL), 8);
        std::uint32_t length = 0;
        std::memcpy(&length, header + 4, 4);
        std::string payload(length, '\0');
        ASSERT_EQ(::recv(connection, payload.data(), length, MSG_WAITALL), static_cast<ssize_t>(length));
        auto reply = ready_reply();
        ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        // From here nothing is read until the test drains the socket.
    });
    // Joined before the assert, so connection is set before the test drains it later.
    auto client = DiscordIpcClient::connect(client_id, options_for(folder));
    handshake.join();
    ASSERT_FALSE(client.is_error()) << client.error_text();

    using Clock = std::chrono::steady_clock;
    // Large details make each frame big, so the buffer fills well within the 500 calls.
    Activity activity { .state = "s", .details = std::string(4000, 'd') };
    int written = 0;
    int refused = 0;
    auto slowest = Clock::duration::zero();
    for (int call = 0; call < 500; ++call) {
        auto started = Clock::now();
        auto result = client.value().set_activity(activity);
        slowest = std::max(slowest, Clock::now() - started);
        if (result.is_error()) {
            // Refusals are EAGAIN, from a drain wait that ran out or, once stalled, from an
            // immediate deadline.
            EXPECT_EQ(result.error_text(), "Resource temporarily unavailable (os error 11)");
            ++refused;
        } else {
            ++written;
        }
    }
    // At least one refusal shows the buffer really filled, so the timing bound below was tested.
    EXPECT_GT(refused, 0);
    // Each call waits at most `write_drain_wait`; the bound only has to
    // tell that from a caller held for good, also on a loaded machine under ASan.
    EXPECT_LT(slowest, 5s);

    // Discord reads again: the next update goes through, and every frame it
    // got is whole.
    std::string received;
    char buffer[65536];
    // Takes everything queued without blocking, emulating Discord reading again.
    for (ssize_t got; (got = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    // This call first sends any tail kept from a cut frame, then its own frame; the first byte
    // that goes out clears the stalled state.
    ASSERT_FALSE(client.value().set_activity({ .details = "again" }).is_error());
    auto got_again = [&] {
        auto frames = split_frames(received);
        return !frames.empty() && frames.back().payload.find(R"("details":"again")") != std::string::npos;
    };
    // Polls for up to 200 rounds with 10 ms sleeps, about 2 s, until the "again" frame has fully
    // arrived.
    for (int attempt = 0; attempt < 200 && !got_again(); ++attempt) {
        ssize_t got = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            received.append(buffer, static_cast<std::size_t>(got));
        else
            std::this_thread::sleep_for(10ms);
    }
    auto frames = split_frames(received);
    // The handshake was read above; a frame cut by a refused call may follow the written ones.
    ASSERT_GE(frames.size(), static_cast<std::size_t>(written) + 1) << written << " written, " << refused << " refused";
    ASSERT_LE(frames.size(), static_cast<std::size_t>(written) + 2) << written << " written, " << refused << " refused";
    std::set<std::string> nonces;
    // Any lost or doubled byte would shift the framing and make a payload fail to parse; distinct
    // nonces show no frame arrived twice.
    for (auto const& frame : frames) {
        auto json = nlohmann::json::parse(frame.payload, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << frame.payload.substr(0, 80);
        EXPECT_EQ(frame.opcode, 1u);
        nonces.insert(json.value("nonce", ""));
    }
    EXPECT_EQ(nonces.size(), frames.size());
    EXPECT_NE(frames.back().payload.find(R"("details":"again")"), std::string::npos);
    ::close(connection);
    ::close(listener);
}

TEST(IpcClient, MovedFromClientHasNoSocket)
{
    SocketFolder folder;
    FakeDiscordServer server(ipc_socket_path(folder.string(), 0), ready_reply());
    auto client = DiscordIpcClient::connect(client_id, options_for(folder));
    ASSERT_FALSE(client.is_error());
    // The move leaves the socket number -1 in the source, so write_frame answers with its retrieve
    // text.
    DiscordIpcClient taken = std::move(client.value());

    auto result = client.value().set_activity({});
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "Couldn't retrieve the Discord IPC socket");
    EXPECT_FALSE(taken.set_activity({}).is_error());
}
