#include <shell/app.h>
#include <shell/allocator_limit.h>
#include <shell/assets.h>
#include <shell/bridge_text.h>
#include <shell/builtins.h>
#include <shell/failure_counter.h>
#include <shell/page_delivery.h>
#include <shell/page_scripts.h>
#include <shell/private_folder.h>
#include <shell/see_through.h>
#include <shell/tasks.h>
#include <shell/utf8.h>
#include <shell/web_view_failure.h>

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace shell {

namespace {

App* s_app = nullptr;

constexpr char const* asset_scheme = "app";
constexpr char const* asset_host = "localhost";
constexpr char const* app_origin_prefix = "app://localhost/";
constexpr char const* message_handler_name = "shell";

std::filesystem::path xdg_dir(char const* variable, char const* fallback_below_home)
{
    if (char const* value = g_getenv(variable); value && *value && g_path_is_absolute(value))
        return value;
    return std::filesystem::path(g_get_home_dir()) / fallback_below_home;
}

bool is_app_address(char const* uri)
{
    return uri && g_str_has_prefix(uri, app_origin_prefix);
}

std::string random_token()
{
    unsigned char bytes[24];
    // GLib's random source is not for secrets; the kernel's is.
    FILE* random = std::fopen("/dev/urandom", "rb");
    if (!random || std::fread(bytes, 1, sizeof bytes, random) != sizeof bytes) {
        if (random)
            std::fclose(random);
        std::fprintf(stderr, "cannot read the system's random source\n");
        std::exit(101);
    }
    std::fclose(random);
    static char const hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool same_token(std::string const& a, char const* b)
{
    size_t n = std::strlen(b);
    if (n != a.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}

// The way back of one script message: a tagged answer text ("o" JSON, "t"
// text, "b" base64 bytes, "e" error, "w" and a number: asked for later), or
// for a batch a list of them.
class PageReply {
public:
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    ~PageReply()
    {
        webkit_script_message_reply_unref(m_reply);
        g_object_unref(m_context);
    }
    PageReply(PageReply const&) = delete;
    PageReply& operator=(PageReply const&) = delete;

    // Main thread.
    void send(std::string const& tagged)
    {
        g_autoptr(JSCValue) value = string_value(tagged);
        webkit_script_message_reply_return_value(m_reply, value);
        if (auto* app = App::the())
            app->note_page_traffic();
    }

    // Main thread. Answers in call order; the texts are moved out.
    void send_list(std::vector<std::string>& tagged)
    {
        g_autoptr(GPtrArray) values = g_ptr_array_new_full(static_cast<guint>(tagged.size()), g_object_unref);
        for (auto& text : tagged) {
            g_ptr_array_add(values, string_value(text));
            std::string().swap(text);
        }
        g_autoptr(JSCValue) list = jsc_value_new_array_from_garray(m_context, values);
        webkit_script_message_reply_return_value(m_reply, list);
    }

private:
    // With its length: an answer may hold NUL characters.
    JSCValue* string_value(std::string const& text)
    {
        g_autoptr(GBytes) bytes = g_bytes_new_static(text.data(), text.size());
        return jsc_value_new_string_from_bytes(m_context, bytes);
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

namespace {

// Answers as the page's bridge reads them: a tag, then the answer.
class TaggedReply : public ReplySink {
public:
    void reply_json(std::string const& json_text) override { answer("o" + json_text); }
    void reply_text(std::string text) override
    {
        auto* app = App::the();
        if (app && LongAnswers::needs_pieces(text.size()))
            return answer(app->hold_long_answer(std::move(text)));
        answer("t" + text);
    }
    void reply_error(std::string const& text) override { answer("e" + to_valid_utf8(text)); }
    void reply_bytes(Bytes bytes) override
    {
        g_autofree char* encoded = g_base64_encode(bytes.data(), bytes.size());
        answer(std::string("b") + encoded);
    }

protected:
    virtual void answer(std::string tagged) = 0;
};

class ScriptReply final : public TaggedReply {
public:
    explicit ScriptReply(std::unique_ptr<PageReply> reply)
        : m_reply(std::move(reply))
    {
    }

private:
    void answer(std::string tagged) override { m_reply->send(tagged); }

    std::unique_ptr<PageReply> m_reply;
};

// Calls the page made in one task come as one message and go back as one
// list, in their order. A call still running when the list goes answers
// later, when the page asks for it by the number its place in the list holds.
struct Batch {
    std::vector<std::string> answers; // tagged; empty while unanswered
    std::vector<std::uint64_t> late;  // numbers given when the list went
    bool sent { false };
};

class BatchSlot final : public TaggedReply {
public:
    BatchSlot(std::shared_ptr<Batch> batch, size_t index)
        : m_batch(std::move(batch))
        , m_index(index)
    {
    }

private:
    void answer(std::string tagged) override
    {
        auto* app = App::the();
        if (!m_batch->sent) {
            m_batch->answers[m_index] = std::move(tagged);
            if (app)
                app->note_page_traffic();
            return;
        }
        // Counted when it is sent, like any single answer.
        if (app)
            app->late_answer(m_batch->late[m_index], std::move(tagged));
    }

    std::shared_ptr<Batch> m_batch;
    size_t m_index;
};

// The UTF-8 text of a string value with its length, NUL characters kept.
std::string js_text(JSCValue* value)
{
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes)
        return {};
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

std::string string_property(JSCValue* object, char const* name)
{
    if (!jsc_value_object_has_property(object, name))
        return {};
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
    if (!jsc_value_is_string(value))
        return {};
    return js_text(value);
}

// Long texts of a call travel beside its JSON text, each named in it by
// {"__shellText": index}; they go back into the arguments as they are.
void put_long_texts(nlohmann::json& args, JSCValue* message)
{
    g_autoptr(JSCValue) list = jsc_value_object_get_property(message, "s");
    if (!list || !jsc_value_is_array(list))
        return;
    for (auto& [key, value] : args.items()) {
        if (!value.is_object() || value.size() != 1)
            continue;
        auto index = value.find("__shellText");
        if (index == value.end() || !index->is_number_unsigned())
            continue;
        g_autoptr(JSCValue) text = jsc_value_object_get_property_at_index(list, index->get<unsigned>());
        if (text && jsc_value_is_string(text))
            value = js_text(text);
    }
}

// The bridge script sends the command name as JSON text, so that no
// character of it (a newline, NUL, a lone surrogate) can change the message.
std::optional<std::string> command_name(std::string text)
{
    // Almost every name is plain: quoted, with nothing escaped.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"' && text.find_first_of("\\\"", 1) == text.size() - 1)
        return text.substr(1, text.size() - 2);
    auto parsed = parse_call_json(std::move(text));
    if (parsed.is_error() || !parsed.value().is_string())
        return std::nullopt;
    return parsed.value().get<std::string>();
}

constexpr char const* refusal = "IPC call refused: not from the application's page";

// One call from its name and arguments texts; the answer goes to `sink`.
// `long_texts`: the message whose texts travel beside the arguments, if any.
void run_call(App* app, std::string_view name, std::string_view args, std::unique_ptr<ReplySink> sink, JSCValue* long_texts = nullptr)
{
    auto command = command_name(std::string(name));
    if (!command)
        return sink->reply_error(refusal);
    auto parsed = parse_call_json(std::string(args));
    if (parsed.is_error())
        return sink->reply_error(parsed.error_text());
    Invocation invocation;
    invocation.window_label = "main";
    invocation.page = app->page();
    invocation.command = std::move(*command);
    // Arguments are named: anything but an object names none, as the
    // program's own commands already read it.
    invocation.args = parsed.value().is_object() ? parsed.release_value() : nlohmann::json::object();
    if (long_texts)
        put_long_texts(invocation.args, long_texts);
    invocation.responder = Responder(std::move(sink));
    app->dispatch(std::move(invocation));
}

void run_batch(App* app, std::string_view body, std::unique_ptr<PageReply> reply)
{
    auto calls = split_batch(body);
    auto batch = std::make_shared<Batch>();
    batch->answers.resize(calls.size());
    for (size_t i = 0; i < calls.size(); ++i)
        run_call(app, calls[i].name, calls[i].args, std::make_unique<BatchSlot>(batch, i));
    batch->late.resize(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!batch->answers[i].empty())
            continue;
        batch->late[i] = app->expect_late();
        batch->answers[i] = "w" + std::to_string(batch->late[i]);
    }
    batch->sent = true;
    reply->send_list(batch->answers);
}

gboolean script_message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* app = static_cast<App*>(data);
    auto way_back = std::make_unique<PageReply>(reply, jsc_value_get_context(message));

    // Only the application's own top frame knows the token; frames of other
    // origins can reach the handler object but not the bridge behind it.
    char const* current = webkit_web_view_get_uri(app->web_view());
    auto refuse = [&] {
        way_back->send(std::string("e") + refusal);
        return TRUE;
    };
    if (!is_app_address(current))
        return refuse();

    if (jsc_value_is_string(message)) {
        std::string text = js_text(message);
        std::string_view view = text;
        auto first = view.find('\n');
        if (first == std::string_view::npos || !app->check_token(std::string(view.substr(0, first))))
            return refuse();
        auto rest = view.substr(first + 1);
        // "*": a batch of calls; "+": the late answer of one of them.
        if (rest.starts_with("*\n")) {
            run_batch(app, rest.substr(2), std::move(way_back));
            return TRUE;
        }
        // "-<number>:<index>": a piece of a long answer.
        if (rest.starts_with('-')) {
            auto digits = rest.substr(1);
            auto colon = digits.find(':');
            std::uint64_t id = 0;
            std::size_t index = 0;
            if (colon == std::string_view::npos)
                return refuse();
            auto [id_end, id_error] = std::from_chars(digits.data(), digits.data() + colon, id);
            auto [index_end, index_error] = std::from_chars(digits.data() + colon + 1, digits.data() + digits.size(), index);
            if (id_error != std::errc() || id_end != digits.data() + colon || index_error != std::errc() || index_end != digits.data() + digits.size())
                return refuse();
            app->take_piece(id, index, std::move(way_back));
            return TRUE;
        }
        if (rest.starts_with('+')) {
            std::uint64_t id = 0;
            auto digits = rest.substr(1);
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
            if (error != std::errc() || end != digits.data() + digits.size())
                return refuse();
            app->wait_late(id, std::move(way_back));
            return TRUE;
        }
        auto second = rest.find('\n');
        if (second == std::string_view::npos)
            return refuse();
        run_call(app, rest.substr(0, second), rest.substr(second + 1), std::make_unique<ScriptReply>(std::move(way_back)));
        return TRUE;
    }

    if (!jsc_value_is_object(message) || !app->check_token(string_property(message, "t")))
        return refuse();
    if (!jsc_value_object_has_property(message, "a"))
        return refuse();
    run_call(app, string_property(message, "c"), string_property(message, "a"), std::make_unique<ScriptReply>(std::move(way_back)), message);
    return TRUE;
}

// Answers a call that came as a request of the application's own scheme:
// bytes travel as they are, the kind of answer in a header.
class SchemeReply final : public ReplySink {
public:
    explicit SchemeReply(WebKitURISchemeRequest* request)
        : m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
    {
    }
    ~SchemeReply() override { g_object_unref(m_request); }

    void reply_json(std::string const& json_text) override { finish('o', g_bytes_new(json_text.data(), json_text.size())); }
    void reply_text(std::string text) override { finish('t', g_bytes_new(text.data(), text.size())); }
    void reply_error(std::string const& text) override
    {
        auto valid = to_valid_utf8(text);
        finish('e', g_bytes_new(valid.data(), valid.size()));
    }
    void reply_bytes(Bytes bytes) override
    {
        auto* owned = new Bytes(std::move(bytes));
        finish('b', g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned));
    }

private:
    void finish(char kind, GBytes* body)
    {
        g_autoptr(GBytes) owned = body;
        g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(owned);
        g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(owned)));
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", kind == 'b' ? "application/octet-stream" : "text/plain; charset=utf-8");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        char tag[2] = { kind, 0 };
        soup_message_headers_append(headers, "X-Shell-Reply", tag);
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(m_request, response);
        if (auto* app = App::the())
            app->note_page_traffic();
    }

    WebKitURISchemeRequest* m_request;
};

constexpr char const* call_path = "/__shell/call";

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

// A call made as a POST to the application's own scheme: the same token,
// permission check and scopes as a script message, without base64 or JSON
// around the bytes.
void scheme_call(App* app, WebKitURISchemeRequest* request)
{
    auto sink = std::make_unique<SchemeReply>(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!is_app_address(webkit_web_view_get_uri(app->web_view())) || !app->check_token(header_text(headers, "X-Shell-Token"))) {
        sink->reply_error(refusal);
        return;
    }
    auto command = command_name(header_text(headers, "X-Shell-Command"));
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
    invocation.page = app->page();
    invocation.command = std::move(*command);
    if (header_text(headers, "X-Shell-Body") == "bytes") {
        auto named = parse_call_json(header_text(headers, "X-Shell-Headers"));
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
    invocation.responder = Responder(std::move(sink));
    app->dispatch(std::move(invocation));
}

void asset_request_cb(WebKitURISchemeRequest* request, gpointer data)
{
    auto* app = static_cast<App*>(data);
    auto fail = [&](int code, char const* text) {
        g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, text);
        webkit_uri_scheme_request_finish_error(request, error);
    };

    char const* method = webkit_uri_scheme_request_get_http_method(request);
    if (g_strcmp0(method, "POST") == 0 && g_strcmp0(webkit_uri_scheme_request_get_path(request), call_path) == 0)
        return scheme_call(app, request);
    if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0)
        return fail(G_IO_ERROR_PERMISSION_DENIED, "method not allowed");

    g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (!uri || g_strcmp0(g_uri_get_host(uri), asset_host) != 0)
        return fail(G_IO_ERROR_NOT_FOUND, "not found");
    g_autofree char* path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
    if (!path)
        return fail(G_IO_ERROR_NOT_FOUND, "not found");
    std::string key = (!*path || std::strcmp(path, "/") == 0) ? "/index.html" : path;

    auto asset = load_asset(app->context().assets, key);
    if (!asset)
        return fail(G_IO_ERROR_NOT_FOUND, "not found");

    // No copy: stored files are served from the executable's data, decoded
    // ones hand their buffer over.
    g_autoptr(GBytes) bytes = nullptr;
    if (asset->decoded.empty()) {
        bytes = g_bytes_new_static(asset->bytes.data(), asset->bytes.size());
    } else {
        auto* decoded = new std::vector<std::uint8_t>(std::move(asset->decoded));
        bytes = g_bytes_new_with_free_func(decoded->data(), decoded->size(),
            [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, decoded);
    }
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // These headers replace the response's own, the type included; under
    // nosniff a stylesheet without its type is dropped.
    soup_message_headers_append(headers, "Content-Type", std::string(asset->mime_type).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The application renders only as the top frame or inside its own frames.
    soup_message_headers_append(headers, "X-Frame-Options", "SAMEORIGIN");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Frames may show outside pages (a player); the main frame's own
        // document is held to the app below, once its response arrives.
        // about:blank has no response to hold, and an outside frame may aim
        // it at the main frame, which would lose the page: no frame gets it
        // (a decision does not say which frame it is for; a new frame's
        // first document is blank all the same).
        if (is_app_address(uri) || g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://")
            || g_strcmp0(uri, "about:srcdoc") == 0) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Outside links open in the system browser through the click script.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
            char const* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
            if (!is_app_address(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

GtkWidget* create_web_view_cb(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* app = static_cast<App*>(data);
    // Documents without a response (about:blank, about:srcdoc) never reach
    // the response check; a main frame that left the app goes back to it.
    if (!is_app_address(webkit_web_view_get_uri(view))) {
        std::string start = std::string(app_origin_prefix) + app->start_page();
        webkit_web_view_load_uri(view, start.c_str());
        return;
    }
    app->page_loaded();
}

gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, char const*, GError*, gpointer)
{
    // WebKit's error page would take the application's place; a failed
    // navigation leaves the current page instead.
    return TRUE;
}

// The "Error" dialog, modal, with one OK button; `markup` is Pango markup.
// Never over an empty main window: that is hidden first.
void show_error_dialog(GtkWidget* window, char const* markup)
{
    if (window)
        gtk_widget_hide(window);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, nullptr);
    gtk_window_set_title(GTK_WINDOW(dialog), "Error");
    gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// The web view is a library here, so the one way it is missing at run time is
// a web process that cannot start: say so the way the user can act on it.
[[noreturn]] void web_view_unavailable(GtkWidget* window)
{
    show_error_dialog(window,
        "Could not find the WebView2 Runtime.\n\n"
        "Make sure it is installed or download it from <a href=\"https://webkitgtk.org/\">https://webkitgtk.org/</a>\n\n"
        "You may have it installed on another user account, but it is not available for this one.");
    std::fprintf(stderr, "Failed to setup app: the web view's process could not start\n");
    std::exit(101);
}

// WebKit ends the process with a fatal log message (a trap) when a helper
// process cannot be spawned or dies before it reports in; the message is
// the one moment left to tell the user.
GLogWriterOutput log_writer_cb(GLogLevelFlags level, GLogField const* fields, gsize count, gpointer)
{
    auto output = g_log_writer_default(level, fields, count, nullptr);
    if (!(level & G_LOG_LEVEL_ERROR) || !g_main_context_is_owner(g_main_context_default()))
        return output;
    for (gsize i = 0; i < count; ++i) {
        if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length != -1 || !fields[i].value)
            continue;
        if (is_web_view_start_failure(static_cast<char const*>(fields[i].value)))
            web_view_unavailable(App::the() ? App::the()->window() : nullptr);
    }
    return output;
}

void web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* app = static_cast<App*>(data);
    if (app->page() == 0 || app->web_process_failed())
        web_view_unavailable(app->window());
    // A crashed page comes back rather than leaving an empty window.
    if (reason == WEBKIT_WEB_PROCESS_CRASHED || reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        webkit_web_view_reload(view);
}

WebKitWebView* automation_create_web_view_cb(WebKitAutomationSession*, gpointer data)
{
    return static_cast<App*>(data)->web_view();
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto* app = static_cast<App*>(data);
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context().identity.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_create_web_view_cb), app);
}

constexpr char const* file_drop_key = "shell-file-drop";

// Files dragged in from outside the program are the shell's: the page hears
// of them as the event "shell://drag-drop" and the web view never opens them.
gboolean file_drop_cb(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer)
{
    if (gtk_drag_get_source_widget(context))
        return FALSE; // a drag within the page is the page's
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    if (!g_list_find(gdk_drag_context_list_targets(context), uri_list))
        return FALSE;
    g_object_set_data(G_OBJECT(widget), file_drop_key, GINT_TO_POINTER(1));
    gtk_drag_get_data(widget, context, uri_list, time);
    return TRUE;
}

void file_drop_data_cb(GtkWidget* widget, GdkDragContext* context, int x, int y, GtkSelectionData* data, guint, guint time, gpointer app)
{
    if (!g_object_get_data(G_OBJECT(widget), file_drop_key))
        return;
    g_object_set_data(G_OBJECT(widget), file_drop_key, nullptr);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto paths = nlohmann::json::array();
    g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
    for (int i = 0; uris && uris[i]; ++i) {
        g_autofree char* path = g_filename_from_uri(uris[i], nullptr, nullptr);
        if (path)
            paths.push_back(to_valid_utf8(path));
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty())
        static_cast<App*>(app)->emit("shell://drag-drop", { { "paths", paths }, { "position", { { "x", x }, { "y", y } } } });
}

void window_destroy_cb(GtkWidget*, gpointer data)
{
    static_cast<App*>(data)->exit(0);
}

gboolean tidy_check_cb(gpointer data)
{
    return static_cast<App*>(data)->check_tidy() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean loop_ready_cb(gpointer data)
{
    auto* app = static_cast<App*>(data);
    app->start();
    return G_SOURCE_REMOVE;
}

}

std::filesystem::path user_data_dir(std::string const& identifier)
{
    return xdg_dir("XDG_DATA_HOME", ".local/share") / identifier;
}

std::filesystem::path user_state_dir(std::string const& identifier)
{
    return xdg_dir("XDG_STATE_HOME", ".local/state") / identifier;
}

std::filesystem::path user_cache_dir(std::string const& identifier)
{
    return xdg_dir("XDG_CACHE_HOME", ".cache") / identifier;
}

void deliver_to_page(std::uint64_t page, std::uint64_t channel, std::string json_text)
{
    if (is_main_thread()) {
        if (s_app)
            s_app->deliver(page, channel, json_text);
        return;
    }
    run_on_main([page, channel, text = std::move(json_text)] {
        if (s_app)
            s_app->deliver(page, channel, text);
    });
}

Builder& Builder::service(std::unique_ptr<Service> service)
{
    m_services.push_back(std::move(service));
    return *this;
}

Builder& Builder::command_handler(CommandHandler& handler)
{
    m_commands = &handler;
    return *this;
}

Builder& Builder::setup(std::function<ErrorOr<void>(App&)> step)
{
    m_setup = std::move(step);
    return *this;
}

ErrorOr<std::unique_ptr<App>> Builder::build(AppContext context, BuildOptions options)
{
    // Hardware acceleration is off but for a see-through page (see
    // see_through.h), so without a see-through window the DMA-BUF renderer
    // only costs start time and memory; it is read once, before GTK starts.
    // A user's own setting is left alone.
    if (!has_see_through_window(context.windows))
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Read by glibc as each WebKit process starts; this process read its own
    // setting at its start, so only the children are limited.
    if (auto limit = arena_limit_to_set(g_getenv("MALLOC_ARENA_MAX"), g_getenv("GLIBC_TUNABLES")))
        g_setenv("MALLOC_ARENA_MAX", std::string(*limit).c_str(), FALSE);
    g_set_prgname(context.identity.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return Error::from("cannot open the display");
    // Every window's WM_CLASS is the product name in both parts, which
    // desktops match to the installed entry velmora.desktop. GTK's start-up
    // sets the class from the program name, so it is set again after it.
    gdk_set_program_class(context.identity.product_name.c_str());
    init_tasks();

    std::unique_ptr<App> app(new App());
    s_app = app.get();
    app->m_context = std::move(context);
    app->m_options = std::move(options);
    app->m_commands = m_commands;
    app->m_setup = std::move(m_setup);
    app->m_ipc_token = random_token();
    auto const& identifier = app->m_context.identity.identifier;
    app->m_data_dir = user_data_dir(identifier);
    app->m_state_dir = user_state_dir(identifier);
    app->m_cache_dir = user_cache_dir(identifier);

    app->m_services = make_builtin_services();
    for (auto& service : m_services)
        app->m_services.push_back(std::move(service));
    m_services.clear();

    for (auto& service : app->m_services) {
        if (service->name() == "event")
            app->m_events = static_cast<EventService*>(service.get());
        auto const& plugins = app->m_context.plugins;
        nlohmann::json config = nlohmann::json::object();
        if (plugins.is_object() && plugins.contains(std::string(service->name())))
            config = plugins.at(std::string(service->name()));
        service->attach(*app);
        auto result = service->initialize(*app, config);
        if (result.is_error())
            return Error::from("service " + std::string(service->name()) + ": " + result.error_text());
    }
    return app;
}

App* App::the()
{
    return s_app;
}

App::~App()
{
    if (s_app == this)
        s_app = nullptr;
    if (m_tidy_source)
        g_source_remove(m_tidy_source);
    if (m_web_view)
        g_object_remove_weak_pointer(G_OBJECT(m_web_view), reinterpret_cast<gpointer*>(&m_web_view));
    if (m_window)
        g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
}

bool App::check_token(std::string const& token) const
{
    return !token.empty() && same_token(m_ipc_token, token.c_str());
}

int App::run()
{
    // Once per process, before any web view exists.
    static bool const writer_installed = [] {
        g_log_set_writer_func(log_writer_cb, nullptr, nullptr);
        return true;
    }();
    (void)writer_installed;
    m_running = true;
    g_idle_add(loop_ready_cb, this);
    gtk_main();
    m_running = false;
    return m_exit_code;
}

void App::start()
{
    for (auto const& window : m_context.windows) {
        auto created = create_window(window);
        if (created.is_error()) {
            std::fprintf(stderr, "Failed to setup app: %s\n", created.error_text().c_str());
            std::exit(101);
        }
    }
    for (auto& service : m_services)
        service->window_created(*this);
    if (m_setup) {
        auto result = m_setup(*this);
        if (result.is_error()) {
            std::fprintf(stderr, "Failed to setup app: %s\n", result.error_text().c_str());
            std::exit(101);
        }
    }
}

void App::exit(int code)
{
    m_exit_code = code;
    if (m_running && gtk_main_level() > 0)
        gtk_main_quit();
}

Service* App::find_service(std::string_view name) const
{
    for (auto const& service : m_services) {
        if (service->name() == name)
            return service.get();
    }
    return nullptr;
}

void App::emit(std::string const& event, nlohmann::json const& payload)
{
    if (m_events)
        m_events->emit(event, payload);
}

bool App::web_process_failed()
{
    return m_web_failures.record(FailureCounter::Clock::now());
}

void App::page_loaded()
{
    ++m_page;
    m_late.clear();
    m_long.clear();
    // Shown once there is a page to show: a web process that fails at once
    // ends in the dialog, not over an empty window.
    if (m_page == 1 && m_window && m_show_window) {
        gtk_widget_show_all(m_window);
        if (m_focus_window && m_web_view)
            gtk_widget_grab_focus(GTK_WIDGET(m_web_view));
    }
    if (m_events)
        m_events->page_changed(m_page);
}

void App::deliver(std::uint64_t page, std::uint64_t channel, std::string const& json_text)
{
    if (page != m_page || !m_web_view || !is_app_address(webkit_web_view_get_uri(m_web_view)))
        return;
    std::string script = "window.__shell_deliver(" + std::to_string(channel) + "," + json_text + ")";
    webkit_web_view_evaluate_javascript(m_web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    note_page_traffic();
}

std::uint64_t App::expect_late()
{
    return m_late.expect();
}

void App::late_answer(std::uint64_t id, std::string tagged)
{
    if (auto ready = m_late.answer(id, std::move(tagged)))
        ready->waiter->send(ready->answer);
}

void App::wait_late(std::uint64_t id, std::unique_ptr<PageReply> reply)
{
    using Wait = decltype(m_late)::Wait;
    std::string answer;
    switch (m_late.wait(id, reply, answer)) {
    case Wait::Ready:
        reply->send(answer);
        return;
    case Wait::Waiting:
        return;
    case Wait::Unknown:
        reply->send("ethe call ended without an answer");
        return;
    }
}

std::string App::hold_long_answer(std::string text)
{
    auto held = m_long.hold(std::move(text));
    return "m" + std::to_string(held.id) + ":" + std::to_string(held.pieces);
}

void App::take_piece(std::uint64_t id, std::size_t index, std::unique_ptr<PageReply> reply)
{
    auto piece = m_long.take(id, index);
    if (!piece)
        return reply->send("ethe call ended without an answer");
    reply->send("t" + *piece);
}

void App::note_page_traffic()
{
    if (m_tidy.note(BurstTidy::Clock::now()))
        m_tidy_source = g_timeout_add_seconds(1, tidy_check_cb, this);
}

bool App::check_tidy()
{
    if (m_tidy.check(BurstTidy::Clock::now()) == BurstTidy::Check::Wait)
        return true;
    m_tidy_source = 0;
    // The answers' buffers were freed long ago, but the C heap keeps the
    // pages until told; the page's own garbage is the engine's to collect.
    ::malloc_trim(0);
    return false;
}

void App::dispatch(Invocation invocation)
{
    auto const& command = invocation.command;
    try {
        if (command.rfind("plugin:", 0) == 0) {
            auto scopes = check_permission(m_context.permissions, command, invocation.window_label, Origin::Local);
            if (scopes.is_error())
                return invocation.reject(scopes.error_text());
            invocation.scopes = scopes.release_value();
            auto bar = command.find('|');
            auto service_name = std::string_view(command).substr(7, bar - 7);
            auto operation = std::string_view(command).substr(bar + 1);
            Service* service = find_service(service_name);
            if (!service || !service->handle(operation, invocation))
                invocation.reject("Command " + command + " not found");
            return;
        }
        if (!m_commands || !m_commands->handle_command(invocation))
            invocation.reject("Command " + command + " not found");
    } catch (nlohmann::json::exception const&) {
        // A value of another type than the operation reads; the library's
        // own text says nothing to the page.
        invocation.reject("invalid args for command `" + command + "`: a value has the wrong type");
    } catch (...) {
        invocation.reject("the call failed");
    }
}

void App::prepare_folders(WindowConfig const& config)
{
    // The data folder holds the account's files; the commands report their
    // own failures there.
    (void)prepare_private_folder(m_data_dir);
    if (config.incognito)
        return;
    // The web view's local storage holds the sign-in tokens: nobody else may
    // read it, and a folder it cannot write loses them without a word.
    for (auto const* folder : { &m_state_dir, &m_cache_dir }) {
        auto prepared = prepare_private_folder(*folder);
        if (!prepared.is_error())
            continue;
        std::fprintf(stderr, "The web view's profile cannot be kept: %s\n", prepared.error_text().c_str());
        g_autofree char* text = g_markup_printf_escaped(
            "The program cannot write its profile folder.\n\n%s\n\n"
            "Sign-in and settings will be lost when the program ends.",
            prepared.error_text().c_str());
        show_error_dialog(nullptr, text);
        return;
    }
}

ErrorOr<void> App::create_window(WindowConfig const& config)
{
#ifdef VELMORA_WEBKIT_HELPERS
    if (auto helper = unusable_web_view_helper(VELMORA_WEBKIT_HELPERS)) {
        std::fprintf(stderr, "The web view's helper %s cannot be run\n", helper->c_str());
        web_view_unavailable(nullptr);
    }
#endif

    prepare_folders(config);
    g_autoptr(WebKitWebsiteDataManager) data_manager = config.incognito
        ? webkit_website_data_manager_new_ephemeral()
        : webkit_website_data_manager_new("base-data-directory", m_state_dir.c_str(), "base-cache-directory", m_cache_dir.c_str(), nullptr);
    m_web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, nullptr));

    webkit_web_context_register_uri_scheme(m_web_context, asset_scheme, asset_request_cb, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(m_web_context);
    // WebKit sends a custom scheme's top-level navigation to its handler only
    // when the scheme is CORS-enabled; secure gives the page a secure context.
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
    // Only documents of the application may frame it or navigate to it:
    // WebKit judges each frame by the document that asks for it, which the
    // policy decisions do not name, and it ignores X-Frame-Options from a
    // custom scheme.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, asset_scheme);

    if (!m_options.trusted_certificate_pem.empty()) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_pem(m_options.trusted_certificate_pem.c_str(), -1, &error);
        if (!certificate)
            return Error::from(std::string("the trusted certificate does not parse: ") + error->message);
        webkit_web_context_allow_tls_certificate_for_host(m_web_context, certificate, m_options.trusted_certificate_host.c_str());
    }

    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started", G_CALLBACK(automation_started_cb), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string scripts = bridge_script(m_ipc_token);
    for (auto const& service : m_services)
        scripts += service->page_script();
    char const* allow[] = { "app://localhost/*", nullptr };
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    g_signal_connect(content, "script-message-with-reply-received::shell", G_CALLBACK(script_message_cb), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler_name, nullptr);

    g_autoptr(WebKitWebsitePolicies) policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    m_web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", m_web_context,
        "user-content-manager", content,
        "website-policies", policies,
        "is-controlled-by-automation", m_options.automation ? TRUE : FALSE,
        nullptr));
    g_object_unref(content); // the web view holds it now
    // Closing the window frees both while answers may still be queued.
    g_object_add_weak_pointer(G_OBJECT(m_web_view), reinterpret_cast<gpointer*>(&m_web_view));

    WebKitSettings* settings = webkit_web_view_get_settings(m_web_view);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, config.devtools ? TRUE : FALSE);
    // Copying on a click needs no access; reading the clipboard from a timer
    // is what a framed page of another origin would do with it.
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(m_web_view, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(m_web_view, "create", G_CALLBACK(create_web_view_cb), this);
    g_signal_connect(m_web_view, "load-changed", G_CALLBACK(load_changed_cb), this);
    g_signal_connect(m_web_view, "load-failed", G_CALLBACK(load_failed_cb), this);
    g_signal_connect(m_web_view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), this);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    m_window = window;
    g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top ? TRUE : FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), config.focus ? TRUE : FALSE);
    gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
    if (config.min_width || config.max_width) {
        GdkGeometry geometry {};
        int mask = 0;
        if (config.min_width) {
            geometry.min_width = *config.min_width;
            geometry.min_height = config.min_height.value_or(0);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width) {
            geometry.max_width = *config.max_width;
            geometry.max_height = config.max_height.value_or(G_MAXINT);
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    }
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(m_web_view, &clear);
    }
    auto const& icon = m_context.default_icon;
    if (icon.width > 0 && icon.rgba.size() == static_cast<size_t>(icon.width * icon.height * 4)) {
        g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
            icon.width, icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(m_web_view));
    // Window settings GTK has nothing for: `shadow` (an undecorated X window
    // gets its shadow, if any, from the window manager) and `zoom_hotkeys`
    // (WebKitGTK binds no zoom keys; zoom changes only through its API).
    if (config.drag_drop) {
        g_signal_connect(m_web_view, "drag-drop", G_CALLBACK(file_drop_cb), this);
        g_signal_connect(m_web_view, "drag-data-received", G_CALLBACK(file_drop_data_cb), this);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(window_destroy_cb), this);

    if (config.maximized)
        gtk_window_maximize(GTK_WINDOW(window));
    if (config.fullscreen)
        gtk_window_fullscreen(GTK_WINDOW(window));

    m_start_page = config.url;
    std::string start = std::string(app_origin_prefix) + config.url;
    m_show_window = config.visible;
    m_focus_window = config.focus;
    webkit_web_view_load_uri(m_web_view, start.c_str());
    return {};
}

}
