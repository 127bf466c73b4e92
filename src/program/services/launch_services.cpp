/*
 * Provides two shell services that share one LaunchLinks. The deep-link service builds the link
 * state from the configuration's desktop schemes, takes any link in the program's own arguments
 * and answers the page's get_current and take_waiting calls. The single-instance service either
 * hands this launch's arguments to a running instance, recording in StartDecision that this
 * process must not start, or becomes the first instance and listens. Later launches then arrive in
 * on_second_instance, which feeds their links through the same state and checks it for null first.
 */
#include "src/program/services/launch_services.h"

#include "src/lib/commands/commands.h"
#include "src/lib/deep_link/deep_link.h"
#include "src/lib/single_instance/single_instance.h"

#include <shell/app.h>

#include <iostream>

namespace velmora {

namespace {

// Main thread. A link no page heard (none listens while the page loads) waits for the page to ask.
void emit_link(shell::App& app, deep_link::DeepLinkState& state, std::string const& link)
{
    // A zero result from emit means no page heard the link, so it stays waiting until the page
    // asks with take_waiting.
    if (app.emit(deep_link::new_url_event, deep_link::event_payload(link)) == 0)
        state.keep_waiting();
}

class DeepLinkService final : public shell::Service {
public:
    explicit DeepLinkService(LaunchLinks& links)
        : m_links(links)
    {
    }
    std::string_view name() const override { return "deep-link"; }

    base::ErrorOr<void> initialize(shell::App& app, nlohmann::json const& config) override
    {
        std::optional<std::vector<std::string>> schemes;
        // A missing or non-object configuration or desktop section leaves schemes with no value,
        // which is distinct from an empty list of schemes.
        auto desktop = config.is_object() ? config.value("desktop", nlohmann::json()) : nlohmann::json();
        if (desktop.is_object() && desktop.contains("schemes")) {
            if (!desktop["schemes"].is_array())
                return base::Error::from("deep-link: desktop schemes must be a list");
            schemes.emplace();
            // Each entry must be a string; get<std::string> throws on any other JSON type.
            for (auto const& scheme : desktop["schemes"])
                schemes->push_back(scheme.get<std::string>());
        }
        m_links.state = std::make_unique<deep_link::DeepLinkState>(std::move(schemes));
        // The program's own link: no page listens yet, so it waits for the page to take it.
        if (auto link = m_links.state->handle_arguments(app.args()))
            emit_link(app, *m_links.state, *link);
        return {};
    }

    bool handle(std::string_view operation, shell::Invocation const& call) override
    {
        if (operation == "get_current") {
            // Before initialize has made the state, both operations answer null rather than
            // failing.
            call.resolve(m_links.state ? m_links.state->current_json() : nlohmann::json(nullptr));
            return true;
        }
        if (operation == "take_waiting") {
            call.resolve(m_links.state ? m_links.state->take_waiting() : nlohmann::json(nullptr));
            return true;
        }
        return false;
    }

private:
    LaunchLinks& m_links;
};

class SingleInstanceService final : public shell::Service {
public:
    SingleInstanceService(LaunchLinks& links, StartDecision& decision)
        : m_links(links)
        , m_decision(decision)
    {
    }
    std::string_view name() const override { return "single-instance"; }

    base::ErrorOr<void> initialize(shell::App& app, nlohmann::json const&) override
    {
        auto path = single_instance::socket_path(app.context().identity.identifier);
        if (path.is_error())
            return {}; // No private folder for the socket: run on our own.
        auto payload = single_instance::build_payload(single_instance::current_working_folder(), app.args());
        auto* links = &m_links;
        auto* application = &app;
        // hand_off_or_listen settles the role: first instance, handed off, first instance busy
        // past the timeout, or payload too long.
        m_startup = single_instance::hand_off_or_listen(path.value(), payload, single_instance::default_hand_off_timeout,
            [links, application](std::string cwd, std::vector<std::string> args) {
                on_second_instance(*application, *links, cwd, args);
            });
        // The hand-off succeeded, so this process exits quietly with status 0 and no message.
        if (m_startup.role == single_instance::Role::HandedOff)
            m_decision = { false, 0, {} };
        if (m_startup.role == single_instance::Role::FirstIsBusy) {
            // The message reports the timeout in whole seconds, truncated by duration_cast.
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(single_instance::default_hand_off_timeout).count();
            m_decision = { false, 1,
                "The running instance did not answer within " + std::to_string(seconds) + " s; it keeps the hand-off and no second window is opened" };
        }
        if (m_startup.role == single_instance::Role::PayloadTooLong) {
            m_decision = { false, 1,
                "The arguments (" + std::to_string(payload.size()) + " bytes) are longer than the running instance takes ("
                    + std::to_string(static_cast<unsigned>(single_instance::max_payload_bytes)) + " bytes); they are not handed over and no second window is opened" };
        }
        // No other instance writes now: what a killed one left is garbage.
        if (m_startup.role == single_instance::Role::First)
            commands::remove_left_behind_files(app.data_dir());
        return {};
    }

    bool handle(std::string_view, shell::Invocation const&) override { return false; }

private:
    LaunchLinks& m_links;
    StartDecision& m_decision;
    single_instance::Startup m_startup;
};

}

// The working folder is ignored. A link among the arguments goes to the page, and the
// second-instance line is written to standard output and flushed so a reader sees it at once.
void on_second_instance(shell::App& app, LaunchLinks& links, std::string const&, std::vector<std::string> const& args)
{
    if (links.state) {
        if (auto link = links.state->handle_arguments(args))
            emit_link(app, *links.state, *link);
    }
    std::cout << deep_link::second_instance_line(args) << std::flush;
}

std::unique_ptr<shell::Service> make_deep_link_service(LaunchLinks& links)
{
    return std::make_unique<DeepLinkService>(links);
}

std::unique_ptr<shell::Service> make_single_instance_service(LaunchLinks& links, StartDecision& decision)
{
    return std::make_unique<SingleInstanceService>(links, decision);
}

}
