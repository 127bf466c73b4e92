/*
 * PageReply keeps a reference on one script message's reply and its JavaScript context, and sends
 * tagged answers back as JavaScript strings: one string for a call that came alone, an array for a
 * batch. TaggedReply puts the kind's tag in front of each answer and encodes bytes as base64. It
 * sends long texts through Answers, which keeps them and gives back a shorter answer. Its
 * subclass's answer then delivers the result.
 */
#include <shell/bridge/answers.h>
#include <shell/bridge/replies.h>
#include <shell/bridge/wire.h>
#include <base/utf8.h>

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

namespace shell {

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<Answers> answers)
    : m_reply(webkit_script_message_reply_ref(reply))
    , m_context(JSC_CONTEXT(g_object_ref(context)))
    , m_answers(std::move(answers))
{
}

PageReply::~PageReply()
{
    // Drops the references taken in the constructor; copying is deleted, so each reference is
    // dropped only once.
    webkit_script_message_reply_unref(m_reply);
    g_object_unref(m_context);
}

void PageReply::send(std::string const& tagged)
{
    g_autoptr(JSCValue) value = string_value(tagged);
    webkit_script_message_reply_return_value(m_reply, value);
    if (auto answers = m_answers.lock())
        answers->note_sent();
}

void PageReply::send_list(std::vector<std::string>& tagged)
{
    g_autoptr(GPtrArray) values = g_ptr_array_new_full(static_cast<guint>(tagged.size()), g_object_unref);
    for (auto& text : tagged) {
        g_ptr_array_add(values, string_value(text));
        // Frees each text as soon as its value exists, rather than when the caller's vector goes.
        std::string().swap(text);
    }
    g_autoptr(JSCValue) list = jsc_value_new_array_from_garray(m_context, values);
    webkit_script_message_reply_return_value(m_reply, list);
}

JSCValue* PageReply::string_value(std::string const& text)
{
    // The buffer is wrapped without copying, and the explicit size carries any NUL characters
    // through.
    g_autoptr(GBytes) bytes = g_bytes_new_static(text.data(), text.size());
    return jsc_value_new_string_from_bytes(m_context, bytes);
}

void TaggedReply::reply_json(std::string const& json_text)
{
    answer(wire::tag_json + json_text);
}

void TaggedReply::reply_text(std::string text)
{
    auto answers = m_answers.lock();
    if (answers && LongAnswers::needs_pieces(text.size()))
        return answer(answers->hold_long_answer(std::move(text)));
    answer(wire::tag_text + text);
}

void TaggedReply::reply_error(std::string const& text)
{
    answer(wire::tag_error + base::to_valid_utf8(text));
}

void TaggedReply::reply_bytes(Bytes bytes)
{
    g_autofree char* encoded = g_base64_encode(bytes.data(), bytes.size());
    answer(std::string(wire::tag_bytes) + encoded);
}

}
