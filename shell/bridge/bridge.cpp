#include <shell/bridge/answers.h>
#include <shell/bridge/batch.h>
#include <shell/bridge/bridge.h>
#include <shell/bridge/decode.h>
#include <shell/bridge/js_text.h>
#include <shell/bridge/replies.h>
#include <shell/bridge/script.h>
#include <shell/bridge/token.h>
#include <shell/bridge/wire.h>

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

namespace shell {

namespace {

std::string string_property(JSCValue* object, char const* name)
{
    if (!jsc_value_object_has_property(object, name))
        return {};
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
    if (!jsc_value_is_string(value))
        return {};
    return js_text(value);
}

// Long texts of a call travel beside its JSON text or after it in pieces,
// each named in it by {"__shellText": index}; `put(index, value)` puts text
// `index` in place of the argument `value`, as it is.
template<typename Put>
void put_long_texts(nlohmann::json& args, Put put)
{
    for (auto& [key, value] : args.items()) {
        if (!value.is_object() || value.size() != 1)
            continue;
        auto index = value.find(wire::long_text_key);
        if (index == value.end() || !index->is_number_unsigned())
            continue;
        put(index->template get<std::uint64_t>(), value);
    }
}

void put_long_texts(nlohmann::json& args, JSCValue* message)
{
    g_autoptr(JSCValue) list = jsc_value_object_get_property(message, wire::field_texts);
    if (!list || !jsc_value_is_array(list))
        return;
    put_long_texts(args, [&](std::uint64_t index, nlohmann::json& value) {
        if (index > G_MAXUINT)
            return;
        g_autoptr(JSCValue) text = jsc_value_object_get_property_at_index(list, static_cast<guint>(index));
        if (text && jsc_value_is_string(text))
            value = js_text(text);
    });
}

// A text named twice is copied; the first takes it.
void put_long_texts(nlohmann::json& args, std::vector<std::string>& texts)
{
    std::vector<bool> taken(texts.size());
    put_long_texts(args, [&](std::uint64_t index, nlohmann::json& value) {
        if (index >= texts.size())
            return;
        value = taken[index] ? texts[index] : std::move(texts[index]);
        taken[index] = true;
    });
}

gboolean script_message_cb(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* bridge = static_cast<Bridge*>(data);
    bridge->take_message(message, std::make_unique<PageReply>(reply, jsc_value_get_context(message), bridge->answers()));
    return TRUE;
}

}

Bridge::Bridge(BridgeHost& host)
    : m_host(host)
    , m_token(random_token())
    , m_answers(std::make_shared<Answers>())
{
}

Bridge::~Bridge()
{
    if (m_pieced_timer)
        g_source_remove(m_pieced_timer);
}

std::string Bridge::page_script() const
{
    // The token lives only in the script's closure; frames of other origins
    // never get this script, so they cannot make calls that pass the check.
    std::string script(bridge_script_source());
    script.replace(script.find("@TOKEN@"), 7, m_token);
    return script;
}

bool Bridge::check_token(std::string_view token) const
{
    return !token.empty() && same_token(m_token, token);
}

void Bridge::listen(WebKitUserContentManager* content)
{
    std::string signal = std::string("script-message-with-reply-received::") + wire::handler_name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(script_message_cb), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, wire::handler_name, nullptr);
}

void Bridge::page_changed()
{
    m_answers->page_changed();
    // Their places go with them: the calls behind them run.
    m_pieced.clear();
}

void Bridge::deliver(WebKitWebView* view, std::uint64_t channel, std::string const& json_text)
{
    // The message goes as an argument, as a text the page parses: written
    // into a script, a 10 MB one held the page's thread for seconds while
    // the engine parsed it as source (its JSON.parse takes some 10 ms).
    if (g_utf8_validate(json_text.data(), static_cast<gssize>(json_text.size()), nullptr)) {
        static std::string const body = std::string("window.") + wire::deliver_function + "(channel, JSON.parse(message))";
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "channel", g_variant_new_double(static_cast<double>(channel)));
        g_variant_dict_insert_value(&arguments, "message", g_variant_new_string(json_text.c_str()));
        webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
            nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
        std::string script = std::string("window.") + wire::deliver_function + "(" + std::to_string(channel) + "," + json_text + ")";
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    m_answers->note_sent();
}

ErrorOr<Invocation> Bridge::invocation(std::string_view name, std::string_view args) const
{
    auto command = command_name(std::string(name));
    if (!command)
        return Error::from(refusal);
    auto parsed = parse_call_json(std::string(args));
    if (parsed.is_error())
        return parsed.error();
    Invocation invocation;
    invocation.window_label = "main";
    invocation.page = m_host.page();
    invocation.command = std::move(*command);
    // Arguments are named: anything but an object names none, as the
    // program's own commands already read it.
    invocation.args = parsed.value().is_object() ? parsed.release_value() : nlohmann::json::object();
    return invocation;
}

void Bridge::run_call(std::string_view name, std::string_view args, std::unique_ptr<ReplySink> sink, JSCValue* long_texts)
{
    auto made = invocation(name, args);
    if (made.is_error())
        return sink->reply_error(made.error_text());
    auto call = made.release_value();
    if (long_texts)
        put_long_texts(call.args, long_texts);
    call.responder = Responder(std::move(sink));
    m_host.dispatch(std::move(call));
}

// The call comes in its place among the others and keeps it while its
// pieces come; its message is answered with the call's answer.
void Bridge::open_pieced(StringMessage const& message, std::unique_ptr<PageReply> way_back)
{
    auto sink = std::make_unique<ScriptReply>(std::move(way_back), m_answers);
    auto made = invocation(message.name, message.args);
    if (made.is_error())
        return sink->reply_error(made.error_text());
    PiecedCall pieced { made.release_value(), {} };
    pieced.call.responder = Responder(std::move(sink));
    pieced.run = m_host.keep_place(pieced.call);
    if (auto error = m_pieced.open(message.id, message.counts, std::move(pieced), PiecedCalls<PiecedCall>::Clock::now()))
        return pieced.call.reject(*error);
    watch_pieced();
}

void Bridge::take_text_piece(StringMessage const& message, std::unique_ptr<PageReply> way_back)
{
    auto taken = m_pieced.take(message.id, message.index, std::string(message.body), PiecedCalls<PiecedCall>::Clock::now());
    using Kind = decltype(taken)::Kind;
    if (taken.kind == Kind::Refused) {
        way_back->send(wire::tag_error + std::string(taken.error));
        if (taken.call)
            taken.call->call.reject(taken.error);
        return;
    }
    // Taken: the page sends the next piece.
    way_back->send(std::string(wire::tag_json) + "null");
    if (taken.kind == Kind::More)
        return;
    auto& [call, run] = *taken.call;
    std::size_t bytes = 0;
    for (auto const& text : taken.texts)
        bytes += text.size();
    m_answers->note_large(bytes);
    put_long_texts(call.args, taken.texts);
    if (run)
        return run(std::move(call));
    m_host.dispatch(std::move(call));
}

void Bridge::watch_pieced()
{
    if (m_pieced_timer || m_pieced.open_calls() == 0)
        return;
    m_pieced_timer = g_timeout_add_seconds(30, expire_pieced_cb, this);
}

int Bridge::expire_pieced_cb(void* data)
{
    auto* bridge = static_cast<Bridge*>(data);
    for (auto& ended : bridge->m_pieced.expire(PiecedCalls<PiecedCall>::Clock::now()))
        ended.call.reject(pieced_texts::stopped);
    if (bridge->m_pieced.open_calls() > 0)
        return G_SOURCE_CONTINUE;
    bridge->m_pieced_timer = 0;
    return G_SOURCE_REMOVE;
}

void Bridge::take_message(JSCValue* message, std::unique_ptr<PageReply> way_back)
{
    // Only the application's own top frame knows the token; frames of other
    // origins can reach the handler object but not the bridge behind it.
    auto refuse = [&] { way_back->send(wire::tag_error + std::string(refusal)); };
    if (!m_host.shows_app_page())
        return refuse();

    if (jsc_value_is_string(message)) {
        std::string text = js_text(message);
        std::string_view view = text;
        auto first = view.find(wire::line_break);
        if (first == std::string_view::npos || !check_token(view.substr(0, first)))
            return refuse();
        auto decoded = decode_string_message(view.substr(first), m_pieced.limits().pieces);
        using Kind = StringMessage::Kind;
        switch (decoded.kind) {
        case Kind::Batch:
            return run_batch(*this, decoded.body, std::move(way_back));
        case Kind::Piece:
            return m_answers->take_piece(decoded.id, decoded.index, std::move(way_back));
        case Kind::Late:
            return m_answers->wait_late(decoded.id, std::move(way_back));
        case Kind::Call:
            return run_call(decoded.name, decoded.args, std::make_unique<ScriptReply>(std::move(way_back), m_answers));
        case Kind::Pieced:
            return open_pieced(decoded, std::move(way_back));
        case Kind::TextPiece:
            return take_text_piece(decoded, std::move(way_back));
        case Kind::Refused:
            return refuse();
        }
        return refuse();
    }

    if (!jsc_value_is_object(message) || !check_token(string_property(message, wire::field_token)))
        return refuse();
    if (!jsc_value_object_has_property(message, wire::field_args))
        return refuse();
    run_call(string_property(message, wire::field_command), string_property(message, wire::field_args), std::make_unique<ScriptReply>(std::move(way_back), m_answers), message);
}

}
