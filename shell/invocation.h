#pragma once

// One call from the page: its name, arguments, scopes and the way back.

#include <shell/acl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Bytes = std::vector<std::uint8_t>;

// Streams values to a page-side channel object. Messages arrive in the order
// they were sent; a channel whose page has gone drops them.
class Channel {
public:
    Channel(std::uint64_t page, std::uint64_t id)
        : m_page(page)
        , m_id(id)
    {
    }

    // Any thread.
    void send(nlohmann::json value) const;
    // Any thread. A JSON text as it stands.
    void send_json_text(std::string json_text) const;

    std::uint64_t id() const { return m_id; }
    std::uint64_t page() const { return m_page; }

private:
    std::uint64_t m_page;
    std::uint64_t m_id;
};

// How an answer reaches the page; the shell's bridge implements it.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    // Main thread. Exactly one of these is called, once.
    virtual void reply_json(std::string const& json_text) = 0;
    virtual void reply_bytes(Bytes bytes) = 0;
    virtual void reply_error(std::string const& text) = 0;
    // A text answer as it stands (valid UTF-8), so it needs no JSON form.
    // Taken by value: a long one is kept, not copied.
    virtual void reply_text(std::string text)
    {
        reply_json(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
};

// The answer of one call. Copies share the call: the first answer wins and
// later ones are ignored. A call nobody answers is rejected when the last copy
// goes away, so a page never waits for ever.
class Responder {
public:
    explicit Responder(std::unique_ptr<ReplySink>);
    Responder() = default;

    // Any thread; the answer travels on the main loop.
    void resolve(nlohmann::json value) const;
    // A JSON text as it stands, for answers whose member order matters.
    void resolve_json_text(std::string json_text) const;
    void resolve_bytes(Bytes bytes) const;
    void reject(std::string text) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct Invocation {
    std::string command;                             // "read_json" or "plugin:fs|read_file"
    nlohmann::json args = nlohmann::json::object();  // named arguments; empty when the body is bytes
    // Raw bytes sent in place of arguments; shared, so a call handed to a
    // worker does not copy them.
    std::shared_ptr<Bytes const> body;
    std::map<std::string, std::string> headers;      // named values that travel beside a bytes body
    std::string window_label;
    std::uint64_t page { 0 };                        // changes with every page load
    ResolvedScopes scopes;                           // for service operations
    Responder responder;

    bool has_bytes_body() const { return body != nullptr; }

    // The channel passed as argument `key`, if the page passed one.
    std::optional<Channel> channel(std::string_view key) const;
    // The text passed as argument `key`; empty when it is missing or not a text.
    std::string text_arg(char const* key) const
    {
        auto it = args.find(key);
        return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    void resolve(nlohmann::json value) const { responder.resolve(std::move(value)); }
    void resolve_json_text(std::string text) const { responder.resolve_json_text(std::move(text)); }
    void resolve_bytes(Bytes bytes) const { responder.resolve_bytes(std::move(bytes)); }
    void reject(std::string text) const { responder.reject(std::move(text)); }
};

// The program's side of the bridge: the calls that are not service operations.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    // Main thread. Answers through the invocation and returns true, or returns
    // false for a name that is not one of its commands.
    virtual bool handle_command(Invocation const&) = 0;
    // Main thread. A call whose long texts are still coming (its arguments
    // name them): what runs it once they are in, keeping its place among the
    // calls made after it; or nothing, and it is handled then.
    virtual std::function<void(Invocation)> keep_place(Invocation const&) { return {}; }
};

}
