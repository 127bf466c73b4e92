#pragma once

// The bridge: the page's calls as script messages (and as POSTs of the
// application's scheme, see scheme_call.cpp), each proven by the per-run
// token, decoded into an Invocation and handed to the application; and the
// way of channel messages into the page. The wire is in wire.h.

#include <shell/bridge/pieced_calls.h>
#include <shell/invocation.h>
#include <base/error_or.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _JSCValue JSCValue;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class Answers;
class PageReply;
struct StringMessage;

// What the bridge needs of the application.
class BridgeHost {
public:
    virtual ~BridgeHost() = default;
    // Main thread. Whether the top frame shows the application's own page:
    // calls made from anywhere else are refused.
    virtual bool shows_app_page() const = 0;
    // Main thread. The number of the document shown (see Invocation::page).
    virtual std::uint64_t page() const = 0;
    // Main thread. Runs one call; it answers through its responder.
    virtual void dispatch(Invocation) = 0;
    // Main thread. A call whose long texts are still coming: what runs it
    // once they are in, keeping its place among the calls made after it; or
    // nothing, and it is dispatched then.
    virtual std::function<void(Invocation)> keep_place(Invocation const&) = 0;
};

class Bridge {
public:
    static constexpr char const* refusal = "IPC call refused: not from the application's page";

    // Main thread. Makes this run's token.
    explicit Bridge(BridgeHost&);
    ~Bridge();
    Bridge(Bridge const&) = delete;
    Bridge& operator=(Bridge const&) = delete;

    // The page script that makes `window.__shell`, holding the token.
    std::string page_script() const;

    // Main thread. Takes the script messages of the page's handler.
    void listen(WebKitUserContentManager*);

    // Main thread. Whether a request of the application's scheme is a call,
    // and its answer (scheme_call.cpp).
    static bool is_call(WebKitURISchemeRequest*);
    void scheme_call(WebKitURISchemeRequest*);

    // Main thread. Delivers a JSON text to a channel of the page `view` shows.
    void deliver(WebKitWebView*, std::uint64_t channel, std::string const& json_text);

    // Main thread. A new document: answers held for the old one go.
    void page_changed();

    // Main thread. One call from its name and arguments texts; the answer
    // goes to `sink`. `long_texts`: the message whose texts travel beside
    // the arguments, if any.
    void run_call(std::string_view name, std::string_view args, std::unique_ptr<ReplySink> sink, JSCValue* long_texts = nullptr);

    std::shared_ptr<Answers> const& answers() const { return m_answers; }

    // Main thread. One script message and its way back.
    void take_message(JSCValue*, std::unique_ptr<PageReply>);

private:
    struct PiecedCall {
        Invocation call;
        std::function<void(Invocation)> run; // empty: dispatch
    };

    bool check_token(std::string_view) const;
    // The call of `name` and `args` texts, or the error to answer it with.
    ErrorOr<Invocation> invocation(std::string_view name, std::string_view args) const;
    void open_pieced(StringMessage const&, std::unique_ptr<PageReply>);
    void take_text_piece(StringMessage const&, std::unique_ptr<PageReply>);
    // Ends the calls whose pieces stopped coming, while any is open.
    void watch_pieced();
    static int expire_pieced_cb(void*);

    BridgeHost& m_host;
    std::string m_token;
    std::shared_ptr<Answers> m_answers;
    PiecedCalls<PiecedCall> m_pieced;
    unsigned m_pieced_timer { 0 };
};

}
