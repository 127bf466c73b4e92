#pragma once

// The ways back of one script message: a tagged answer text ("o" JSON, "t"
// text, "b" base64 bytes, "e" error, "w" and a number: asked for later, "m"
// and numbers: in pieces; see wire.h), or for a batch a list of them.

#include <shell/invocation.h>

#include <memory>
#include <string>
#include <vector>

typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace shell {

class Answers;

// Main thread only.
class PageReply {
public:
    PageReply(WebKitScriptMessageReply*, JSCContext*, std::weak_ptr<Answers>);
    ~PageReply();
    PageReply(PageReply const&) = delete;
    PageReply& operator=(PageReply const&) = delete;

    void send(std::string const& tagged);
    // Answers in call order; the texts are moved out.
    void send_list(std::vector<std::string>& tagged);

private:
    // With its length: an answer may hold NUL characters.
    JSCValue* string_value(std::string const& text);

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::weak_ptr<Answers> m_answers;
};

// Answers as the page's bridge reads them: a tag, then the answer.
class TaggedReply : public ReplySink {
public:
    explicit TaggedReply(std::weak_ptr<Answers> answers)
        : m_answers(std::move(answers))
    {
    }

    void reply_json(std::string const& json_text) override;
    void reply_text(std::string text) override;
    void reply_error(std::string const& text) override;
    void reply_bytes(Bytes bytes) override;

protected:
    virtual void answer(std::string tagged) = 0;

    std::weak_ptr<Answers> m_answers;
};

// The answer of a call that came alone.
class ScriptReply final : public TaggedReply {
public:
    explicit ScriptReply(std::unique_ptr<PageReply> reply, std::weak_ptr<Answers> answers)
        : TaggedReply(std::move(answers))
        , m_reply(std::move(reply))
    {
    }

private:
    void answer(std::string tagged) override { m_reply->send(tagged); }

    std::unique_ptr<PageReply> m_reply;
};

}
