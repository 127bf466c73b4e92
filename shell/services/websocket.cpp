/*
 * Connects the page to WebSocket servers through libsoup and relays frames both ways. connect
 * builds a handshake request with the page's headers and, when configured, one extra trusted
 * certificate. connected_cb then either rejects the call with the HTTP status or stores a
 * Connection under a new id and wires its signals. Those callbacks turn incoming text, binary,
 * pong, error and close events into records on the page's channel, while send looks a connection
 * up by id and turns the page's record into a frame. closed_cb removes the connection, and release
 * disconnects its handlers before the socket is dropped.
 */
#include <shell/app.h>
#include <shell/services/websocket.h>
#include <shell/services/websocket_close.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <map>
#include <optional>

namespace shell {

// A string becomes a Text record and an array of integers 0 to 255 a Binary one; an object with a
// string "type" and some "data" passes unchanged for send to check further. So "hi" gives {type:
// Text, data: hi}, [1, 256] is refused, and an empty array is a Binary record with no bytes, since
// all_of holds on no elements.
ErrorOr<nlohmann::json> websocket_outgoing_message(nlohmann::json const& message)
{
    if (message.is_string())
        return nlohmann::json { { "type", "Text" }, { "data", message } };
    auto is_byte = [](nlohmann::json const& value) { return value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255; };
    if (message.is_array() && std::all_of(message.begin(), message.end(), is_byte))
        return nlohmann::json { { "type", "Binary" }, { "data", message } };
    if (message.is_object() && message.contains("type") && message["type"].is_string() && message.contains("data"))
        return message;
    return Error::from("invalid `message` type, expected a `{ type: string, data: any }` object, a string or a numeric array");
}

namespace {

// The longest message a connection takes, in bytes.
constexpr guint64 max_incoming_message = 4 * 1024 * 1024;

// One socket as the service tracks it. Its signal handlers hold a pointer to this record, so the
// record must stay at one address while they are connected, which the map's unique_ptr gives.
struct Connection {
    std::uint64_t id;
    SoupWebsocketConnection* socket;
    Channel channel;
    class WebSocketService* service;
    // Set once error_cb has reported a failure, so closed_cb sends no second "IO error" for the
    // same connection.
    bool read_failed { false };
    // A registered close code libsoup refused, answered by us as a close.
    std::optional<gushort> refused_close;
};

class WebSocketService final : public Service {
public:
    explicit WebSocketService(WebSocketOptions options)
        : m_options(std::move(options))
    {
    }

    // Releasing each connection disconnects its handlers first, so no callback reaches a record
    // freed with the map.
    ~WebSocketService() override
    {
        for (auto& [id, connection] : m_connections)
            release(*connection);
        if (m_session)
            g_object_unref(m_session);
        if (m_trusted)
            g_object_unref(m_trusted);
    }

    std::string_view name() const override { return "websocket"; }

    ErrorOr<void> initialize(App&, nlohmann::json const&) override
    {
        // initialize must run before connect, which uses this session.
        m_session = soup_session_new();
        if (!m_options.trusted_certificate_pem.empty()) {
            g_autoptr(GError) error = nullptr;
            // -1 means the PEM text is null-terminated; on failure m_trusted stays null, error is
            // set, and the start is refused with its message.
            m_trusted = g_tls_certificate_new_from_pem(m_options.trusted_certificate_pem.c_str(), -1, &error);
            if (!m_trusted)
                return Error::from(std::string("websocket: the trusted certificate does not parse: ") + error->message);
        }
        return {};
    }

    bool handle(std::string_view operation, Invocation const& call) override
    {
        if (operation == "connect")
            connect(call);
        else if (operation == "send")
            send(call);
        else
            return false;
        return true;
    }

    // Called from closed_cb; an unknown or already forgotten id is ignored.
    void forget(std::uint64_t id)
    {
        auto it = m_connections.find(id);
        if (it == m_connections.end())
            return;
        release(*it->second);
        m_connections.erase(it);
    }

private:
    // Carries the call and its channel across the asynchronous handshake; made with new in connect
    // and owned again by connected_cb.
    struct Pending {
        WebSocketService* service;
        Invocation call;
        Channel channel;
        GTlsCertificate* trusted;
        SoupMessage* message;
    };

    static void release(Connection& connection)
    {
        // A released record keeps a null socket, so a second release does nothing.
        if (!connection.socket)
            return;
        // Handlers go first, so the close below cannot call back into a record about to be
        // destroyed.
        g_signal_handlers_disconnect_by_data(connection.socket, &connection);
        // Only an open socket gets a going-away close; one already closing or closed is just
        // dropped.
        if (soup_websocket_connection_get_state(connection.socket) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(connection.socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        g_object_unref(connection.socket);
        connection.socket = nullptr;
    }

    void connect(Invocation const& call)
    {
        // A missing url reads as null and fails the string check below.
        auto url = call.args.value("url", nlohmann::json());
        auto channel = call.channel("onMessage");
        if (!url.is_string())
            return call.reject("invalid args `url` for command `connect`: expected a string");
        if (!channel)
            return call.reject("invalid args `onMessage` for command `connect`: expected a channel");
        std::string address = url.get<std::string>();
        // Anything but ws or wss, http included, is refused before a request is built.
        if (!g_str_has_prefix(address.c_str(), "ws://") && !g_str_has_prefix(address.c_str(), "wss://"))
            return call.reject("URL error: the address must use ws or wss");

        SoupMessage* message = soup_message_new("GET", address.c_str());
        // soup_message_new gives null for an address it cannot parse.
        if (!message)
            return call.reject("URL error: " + address + " is not a valid address");
        auto* headers = soup_message_get_request_headers(message);
        auto config = call.args.value("config", nlohmann::json::object());
        // Headers come as a list of [name, value] pairs or as an object; anything else, or a
        // config that is not an object, adds none.
        auto list = config.is_object() ? config.value("headers", nlohmann::json()) : nlohmann::json();
        // Names are lower-cased and replace earlier values, so ["X-A", "1"] then ["x-a", "2"]
        // leaves one x-a: 2; a non-string value is skipped.
        auto add_header = [&](std::string name, nlohmann::json const& value) {
            if (!value.is_string())
                return;
            for (auto& c : name)
                c = static_cast<char>(g_ascii_tolower(c));
            soup_message_headers_replace(headers, name.c_str(), value.get<std::string>().c_str());
        };
        if (list.is_array()) {
            for (auto const& pair : list) {
                // A pair that is not two items with a string name is skipped rather than failing
                // the connect.
                if (pair.is_array() && pair.size() == 2 && pair[0].is_string())
                    add_header(pair[0].get<std::string>(), pair[1]);
            }
        } else if (list.is_object()) {
            for (auto const& [name, value] : list.items())
                add_header(name, value);
        }
        // Without a configured certificate no handler is connected and the default checks alone
        // decide.
        if (m_trusted)
            g_signal_connect(message, "accept-certificate", G_CALLBACK(accept_certificate_cb), m_trusted);

        // The message stays with the pending call: a refused handshake's status is read from it.
        auto* pending = new Pending { this, call, *channel, m_trusted, message };
        // pending is freed in connected_cb, which runs once for each connect.
        soup_session_websocket_connect_async(m_session, message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr, connected_cb, pending);
    }

    // Returning true accepts a certificate the default checks refused, only when it is the same as
    // the configured one.
    static gboolean accept_certificate_cb(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer trusted)
    {
        // The test build trusts exactly the stand-in's leaf, nothing wider.
        return g_tls_certificate_is_same(peer, G_TLS_CERTIFICATE(trusted));
    }

    static void connected_cb(GObject* source, GAsyncResult* result, gpointer data)
    {
        // Takes back ownership of the record made in connect, so every return path frees it.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        // Drops the message reference on every return path, after its status has been read.
        g_autoptr(SoupMessage) message = pending->message;
        g_autoptr(GError) error = nullptr;
        SoupWebsocketConnection* socket = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
        if (!socket) {
            // A server that answered without upgrading: its status tells the
            // page whether trying again can help (a room that does not exist).
            auto status = soup_message_get_status(message);
            // A status in 200 to 599 means a server answered, so 404 becomes "HTTP error: 404 Not
            // Found"; below that no server answered and the GLib error text, or "cannot connect",
            // is used.
            if (status >= 200 && status <= 599) {
                char const* phrase = soup_message_get_reason_phrase(message);
                std::string text = "HTTP error: " + std::to_string(status);
                if (phrase && *phrase)
                    text += std::string(" ") + phrase;
                return pending->call.reject(text);
            }
            return pending->call.reject(error ? error->message : "cannot connect");
        }
        auto* service = pending->service;
        // Ids start at 1 and only grow, so none is reused for a new connection.
        auto connection = std::unique_ptr<Connection>(new Connection { service->m_next_id++, socket, pending->channel, service });
        // A longer message ends the connection with a read failure. Passed
        // into the page, a 10 MB one held its thread for seconds in the
        // engine alone; the peers' room states, chat messages and events
        // are far shorter, a member's name of a million letters included.
        soup_websocket_connection_set_max_incoming_payload_size(socket, max_incoming_message);
        // All four handlers share the Connection's address as data, which release uses to
        // disconnect them together.
        g_signal_connect(socket, "message", G_CALLBACK(message_cb), connection.get());
        g_signal_connect(socket, "pong", G_CALLBACK(pong_cb), connection.get());
        g_signal_connect(socket, "error", G_CALLBACK(error_cb), connection.get());
        g_signal_connect(socket, "closed", G_CALLBACK(closed_cb), connection.get());
        auto id = connection->id;
        service->m_connections.emplace(id, std::move(connection));
        // The id is the page's handle for later send calls.
        pending->call.resolve(id);
    }

    static nlohmann::json byte_list(GBytes* bytes)
    {
        gsize size = 0;
        auto* data = static_cast<std::uint8_t const*>(g_bytes_get_data(bytes, &size));
        // Bytes become a JSON array of numbers, so "ab" becomes [97, 98].
        return nlohmann::json(std::vector<std::uint8_t>(data, data + size));
    }

    static void message_cb(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data)
    {
        auto* connection = static_cast<Connection*>(data);
        if (type == SOUP_WEBSOCKET_DATA_TEXT) {
            gsize size = 0;
            auto* text = static_cast<char const*>(g_bytes_get_data(message, &size));
            // The text is taken with its length from GBytes, not up to a terminator; a null data
            // pointer becomes an empty string.
            connection->channel.send({ { "type", "Text" }, { "data", std::string(text ? text : "", size) } });
        } else {
            // Every frame that is not text goes to the page as Binary.
            connection->channel.send({ { "type", "Binary" }, { "data", byte_list(message) } });
        }
    }

    static void pong_cb(SoupWebsocketConnection*, GBytes* message, gpointer data)
    {
        static_cast<Connection*>(data)->channel.send({ { "type", "Pong" }, { "data", byte_list(message) } });
    }

    static void error_cb(SoupWebsocketConnection* socket, GError* error, gpointer data)
    {
        // Only a protocol error on a still-open socket can be answered with our own close ahead of
        // libsoup's; any other error falls to the failure path.
        auto* connection = static_cast<Connection*>(data);
        // libsoup reports a close code it does not know as a protocol error
        // and would answer 1002; a registered one is answered as a close
        // instead, before libsoup sends its own (it then sees ours went out).
        if (error && error->domain == SOUP_WEBSOCKET_ERROR && error->code == SOUP_WEBSOCKET_CLOSE_PROTOCOL_ERROR
            && soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN) {
            auto peer_code = soup_websocket_connection_get_close_code(socket);
            // A peer's 1012 gives 1000, so the close is answered normally; 1002 or 4404 give
            // nothing and are reported as failures.
            if (auto answer = answer_to_refused_close(peer_code)) {
                // Kept so closed_cb reports the peer's own code.
                connection->refused_close = peer_code;
                soup_websocket_connection_close(socket, static_cast<gushort>(*answer), nullptr);
                return;
            }
        }
        // The error reaches the channel as plain text, not a record, and the flag keeps closed_cb
        // from sending another.
        connection->read_failed = true;
        connection->channel.send(std::string("IO error: ") + (error ? error->message : "connection failed"));
    }

    static void closed_cb(SoupWebsocketConnection* socket, gpointer data)
    {
        auto* connection = static_cast<Connection*>(data);
        // Every field used later is read before forget destroys the record this pointer refers to.
        auto channel = connection->channel;
        auto code = soup_websocket_connection_get_close_code(socket);
        std::string reason = soup_websocket_connection_get_close_data(socket) ? soup_websocket_connection_get_close_data(socket) : "";
        bool failed = connection->read_failed;
        auto refused = connection->refused_close;
        // Forgotten before the record goes out, so later sends fail.
        connection->service->forget(connection->id);
        // A refused 1005 carries no status and falls through to the checks below; any other
        // refused code is reported as the peer sent it.
        if (refused && *refused != SOUP_WEBSOCKET_CLOSE_NO_STATUS) {
            channel.send({ { "type", "Close" }, { "data", { { "code", *refused }, { "reason", reason } } } });
            return;
        }
        // Code 0 or 1006 with no refused code means no close frame came; after a reported failure
        // nothing more is sent, otherwise one error text.
        if (!refused && (code == 0 || code == SOUP_WEBSOCKET_CLOSE_ABNORMAL)) {
            // No closing handshake: the peer went away, which reads as a failure.
            if (!failed)
                channel.send("IO error: Connection reset without closing handshake");
            return;
        }
        // 1005 means the peer gave no code, so the Close record carries null data.
        if (code == SOUP_WEBSOCKET_CLOSE_NO_STATUS)
            channel.send({ { "type", "Close" }, { "data", nullptr } });
        else
            channel.send({ { "type", "Close" }, { "data", { { "code", code }, { "reason", reason } } } });
    }

    void send(Invocation const& call)
    {
        auto id = call.args.value("id", nlohmann::json());
        // Only an unsigned JSON number can name a connection; a negative, fractional or string id
        // finds nothing.
        auto it = id.is_number_unsigned() ? m_connections.find(id.get<std::uint64_t>()) : m_connections.end();
        // A missing id shows as "null" in the text, any other as its JSON.
        if (it == m_connections.end())
            return call.reject("connection not found for the given id: " + (id.is_null() ? std::string("null") : id.dump()));
        auto message = websocket_outgoing_message(call.args.value("message", nlohmann::json()));
        if (message.is_error())
            return call.reject(message.error_text());
        auto const& record = message.value();
        auto* socket = it->second->socket;
        // A socket that is no longer open is answered like an unknown id.
        if (soup_websocket_connection_get_state(socket) != SOUP_WEBSOCKET_STATE_OPEN)
            return call.reject("connection not found for the given id: " + id.dump());
        std::string type = record["type"].get<std::string>();
        auto const& payload = record["data"];
        // Text with non-string data or Binary with non-array data falls to the last branch and is
        // refused.
        if (type == "Text" && payload.is_string()) {
            soup_websocket_connection_send_text(socket, payload.get<std::string>().c_str());
        } else if (type == "Binary" && payload.is_array()) {
            auto bytes = payload.get<std::vector<std::uint8_t>>();
            soup_websocket_connection_send_binary(socket, bytes.data(), bytes.size());
        } else if (type == "Close") {
            gushort code = SOUP_WEBSOCKET_CLOSE_NORMAL;
            std::string reason;
            if (payload.is_object()) {
                // An object without a code closes with 1000, and an empty reason is sent as none.
                code = static_cast<gushort>(payload.value("code", 1000));
                reason = payload.value("reason", "");
            }
            soup_websocket_connection_close(socket, code, reason.empty() ? nullptr : reason.c_str());
        } else if (type == "Ping" || type == "Pong") {
            // Keep-alive frames are the connection's own business here.
        } else {
            return call.reject("invalid `message` type, expected a `{ type: string, data: any }` object, a string or a numeric array");
        }
        call.resolve(nullptr);
    }

    WebSocketOptions m_options;
    // Created in initialize and dropped in the destructor.
    SoupSession* m_session { nullptr };
    GTlsCertificate* m_trusted { nullptr };
    // Owns every live connection, keyed by the id the page was given.
    std::map<std::uint64_t, std::unique_ptr<Connection>> m_connections;
    std::uint64_t m_next_id { 1 };
};

}

std::unique_ptr<Service> make_websocket_service(WebSocketOptions options)
{
    return std::make_unique<WebSocketService>(std::move(options));
}

}
