// A call made as a POST to the application's own scheme: the same token,
// permission check and scopes as a script message, without base64 or JSON
// around the bytes.

#include <shell/bridge/answers.h>
#include <shell/bridge/bridge.h>
#include <shell/bridge/decode.h>
#include <shell/bridge/wire.h>
#include <base/utf8.h>

#include <webkit2/webkit2.h>

#include <optional>

#include <sys/mman.h>
#include <unistd.h>

namespace shell {

namespace {

// Answers a call that came as a request of the application's own scheme:
// bytes travel as they are, the kind of answer in a header.
class SchemeReply final : public ReplySink {
public:
    SchemeReply(WebKitURISchemeRequest* request, std::weak_ptr<Answers> answers)
        : m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
        , m_answers(std::move(answers))
    {
    }
    ~SchemeReply() override { g_object_unref(m_request); }

    void reply_json(std::string const& json_text) override { finish(*wire::tag_json, g_bytes_new(json_text.data(), json_text.size())); }
    // The text is handed over, not copied: a cache file's may be 16 MiB.
    void reply_text(std::string text) override
    {
        auto* owned = new std::string(std::move(text));
        finish(*wire::tag_text, g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    }
    void reply_error(std::string const& text) override
    {
        auto valid = base::to_valid_utf8(text);
        finish(*wire::tag_error, g_bytes_new(valid.data(), valid.size()));
    }
    void reply_bytes(Bytes bytes) override
    {
        auto* owned = new Bytes(std::move(bytes));
        finish(*wire::tag_bytes, g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned));
    }

private:
    void finish(char kind, GBytes* body)
    {
        g_autoptr(GBytes) owned = body;
        g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(owned);
        g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(owned)));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", kind == *wire::tag_bytes ? "application/octet-stream" : "text/plain; charset=utf-8");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        char tag[2] = { kind, 0 };
        soup_message_headers_append(headers, wire::header_reply, tag);
        webkit_uri_scheme_response_set_http_headers(response, headers);
        auto size = g_bytes_get_size(owned);
        webkit_uri_scheme_request_finish_with_response(m_request, response);
        if (auto answers = m_answers.lock()) {
            answers->note_sent();
            answers->note_large(size);
        }
    }

    WebKitURISchemeRequest* m_request;
    std::weak_ptr<Answers> m_answers;
};

// Maps a large fresh buffer's pages in one call: touched one by one, the
// faults of a 5 MiB body cost more than reading it (20 ms on a virtual
// machine). Older kernels refuse the advice; the pages then fault as before.
void populate(void* start, size_t size)
{
    constexpr size_t worth_it = size_t(1) << 20;
    if (size < worth_it)
        return;
    auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    auto end = (reinterpret_cast<uintptr_t>(start) + size) & ~(page - 1);
    if (end > first)
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// The whole request body; it is held in memory by the web view already.
// Read straight into its buffer, sized from the stated length when there is
// one (a hint only: the body may be shorter or longer).
std::optional<Bytes> request_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers)
{
    g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);
    Bytes bytes;
    if (!body)
        return bytes;
    constexpr size_t chunk = 1 << 20;
    constexpr goffset largest_hint = goffset(1) << 30;
    goffset stated = headers ? soup_message_headers_get_content_length(headers) : 0;
    size_t expected = stated > 0 && stated <= largest_hint ? static_cast<size_t>(stated) + 1 : chunk;
    bytes.reserve(expected);
    populate(bytes.data(), bytes.capacity());
    bytes.resize(expected);
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        gssize got = g_input_stream_read(body, bytes.data() + filled, bytes.size() - filled, nullptr, nullptr);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

std::string header_text(SoupMessageHeaders* headers, char const* name)
{
    char const* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    if (!value)
        return {};
    g_autofree char* decoded = g_uri_unescape_string(value, nullptr);
    return decoded ? decoded : "";
}

}

bool Bridge::is_call(WebKitURISchemeRequest* request)
{
    return g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0
        && g_strcmp0(webkit_uri_scheme_request_get_path(request), wire::call_path) == 0;
}

void Bridge::scheme_call(WebKitURISchemeRequest* request)
{
    auto sink = std::make_unique<SchemeReply>(request, m_answers);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!m_host.shows_app_page() || !check_token(header_text(headers, wire::header_token))) {
        sink->reply_error(refusal);
        return;
    }
    auto command = command_name(header_text(headers, wire::header_command));
    if (!command) {
        sink->reply_error(refusal);
        return;
    }
    auto body = request_body(request, headers);
    if (!body) {
        sink->reply_error("the IPC call's body could not be read");
        return;
    }
    Invocation invocation;
    invocation.window_label = "main";
    invocation.page = m_host.page();
    invocation.command = std::move(*command);
    if (header_text(headers, wire::header_body) == wire::body_bytes) {
        auto named = parse_call_json(header_text(headers, wire::header_named));
        if (named.is_error())
            return sink->reply_error(named.error_text());
        if (named.value().is_object()) {
            for (auto const& [name, value] : named.value().items()) {
                if (value.is_string())
                    invocation.headers[name] = value.get<std::string>();
            }
        }
        invocation.body = std::make_shared<Bytes const>(std::move(*body));
    } else {
        auto parsed = parse_call_json(std::string(body->begin(), body->end()));
        if (parsed.is_error())
            return sink->reply_error(parsed.error_text());
        invocation.args = parsed.value().is_object() ? parsed.release_value() : nlohmann::json::object();
    }
    m_answers->note_large(body->size());
    invocation.responder = Responder(std::move(sink));
    m_host.dispatch(std::move(invocation));
}

}
