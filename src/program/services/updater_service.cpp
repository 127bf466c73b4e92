/*
 * Serves the page's updater operations. check finds an update on a transfer thread and files it
 * under a numeric id. download fetches and verifies the update, then either keeps its bytes under
 * another id or prepares and starts the installer. install starts an installer from kept bytes.
 * All ids live in one PendingUpdates registry owned by the page that last called, so a new page
 * starts empty. The installer is always started on the main thread, which ends the program through
 * the application's exit and leaves that call unanswered.
 */
#include "src/program/services/updater_service.h"

#include "src/lib/updater/updater.h"

#include <shell/app.h>
#include <shell/tasks.h>

#include <filesystem>
#include <system_error>

namespace velmora {

namespace {

using namespace velmora::updater;

// The system's temporary folder; a TMPDIR that names no folder gives the
// system's text instead of an exception no caller answers.
base::ErrorOr<std::filesystem::path> temporary_root()
{
    std::error_code failure;
    auto root = std::filesystem::temp_directory_path(failure);
    // The error is built from the OS error number, so the page gets the system's own message.
    if (failure)
        return base::Error::from_os_error(failure.value());
    return root;
}

class UpdaterService final : public shell::Service {
public:
    std::string_view name() const override { return "updater"; }

    base::ErrorOr<void> initialize(shell::App&, nlohmann::json const& config) override
    {
        // A section that cannot be read fails the start, as any invalid
        // service configuration does.
        auto read = config_from_json(config);
        if (read.is_error())
            return read.error();
        m_config = read.release_value();
        return {};
    }

    bool handle(std::string_view operation, shell::Invocation const& call) override
    {
        // The registry is fetched before the operation is known, so even an unknown operation from
        // a new page drops the previous page's offers.
        auto registry = pending_for(call.page);
        if (operation == "check")
            check(call, registry);
        else if (operation == "download_and_install")
            download(call, registry, Then::Install);
        else if (operation == "download")
            download(call, registry, Then::Keep);
        else if (operation == "install")
            install(call, registry);
        else
            return false;
        return true;
    }

private:
    enum class Then {
        Keep,
        Install,
    };

    // Offers belong to the page that asked for them.
    std::shared_ptr<PendingUpdates> pending_for(std::uint64_t page)
    {
        // A new page replaces the registry; a task still running for the old page holds its own
        // shared pointer and adds into the discarded registry.
        if (!m_pending || m_pending_page != page) {
            m_pending = std::make_shared<PendingUpdates>();
            m_pending_page = page;
        }
        return m_pending;
    }

    AppInfo app_info() const
    {
        auto const& identity = app().context().identity;
        auto const& args = app().args();
        // The first argument, the program path, is dropped; with no arguments the list stays
        // empty.
        return { identity.product_name, identity.version, std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()) };
    }

    void check(shell::Invocation const& call, std::shared_ptr<PendingUpdates> registry)
    {
        auto options = check_options_from_json(call.args);
        if (options.is_error())
            return call.reject(options.error_text());
        shell::run_transfer([call, registry, config = m_config, info = app_info(), options = options.release_value()] {
            auto found = check_for_update(config, info, build_trust(), options);
            if (found.is_error())
                return call.reject(found.error_text());
            if (!found.value())
                return call.resolve(nullptr);
            auto update = std::move(*found.value());
            // The answer is built before add moves the update away; the registry's id is then
            // added as `rid`.
            auto answer = check_answer_json(0, update);
            auto rid = registry->add(std::move(update));
            answer["rid"] = rid;
            call.resolve_json_text(answer.dump());
        });
    }

    // A missing key, a negative number, a float or a non-number gives no id; the value is narrowed
    // to 32 bits.
    static std::optional<std::uint32_t> rid_of(nlohmann::json const& args, char const* key)
    {
        auto it = args.find(key);
        if (it == args.end() || !it->is_number_unsigned())
            return std::nullopt;
        return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }

    void download(shell::Invocation const& call, std::shared_ptr<PendingUpdates> registry, Then then)
    {
        auto rid = rid_of(call.args, "rid");
        // The progress channel is taken before any check; when the call carries none, the events
        // are dropped.
        auto channel = call.channel("onEvent");
        if (!rid)
            return call.reject("invalid args `rid`: expected a number");
        auto update = registry->find(*rid);
        if (update.is_error())
            return call.reject(update.error_text());
        auto request = request_options_from_json(call.args, then == Then::Install ? "download_and_install" : "download");
        if (request.is_error())
            return call.reject(request.error_text());
        // Redirects to plain HTTP are allowed only when the configured transport is the insecure
        // one.
        request.value().redirects_to_http = m_config.transport == Transport::DangerousAllowInsecure;
        auto on_event = [channel](DownloadEvent const& event) {
            if (channel)
                channel->send_json_text(download_event_json(event).dump());
        };
        shell::run_transfer([this, call, registry, then, on_event, update = update.release_value(), key = m_config.pubkey,
                                request = request.release_value()] {
            // Keep: the verified bytes are filed in the registry and the call answers with their
            // id, which install later takes as bytesRid.
            if (then == Then::Keep) {
                auto bytes = download_and_verify(update, key, on_event, build_trust(), request);
                if (bytes.is_error())
                    return call.reject(bytes.error_text());
                return call.resolve(registry->add_package(bytes.release_value()));
            }
            auto root = temporary_root();
            if (root.is_error())
                return call.reject(root.error_text());
            auto prepared = download_and_prepare(update, key, on_event, root.value(), build_trust(), request);
            if (prepared.is_error())
                return call.reject(prepared.error_text());
            shell::run_on_main([this, call, installer = prepared.release_value()] { start_and_exit(call, installer); });
        });
    }

    void install(shell::Invocation const& call, std::shared_ptr<PendingUpdates> registry)
    {
        // updateRid is preferred and rid is accepted in its place, but bytesRid has no fallback.
        auto rid = rid_of(call.args, "updateRid");
        if (!rid)
            rid = rid_of(call.args, "rid");
        auto bytes_rid = rid_of(call.args, "bytesRid");
        if (!rid || !bytes_rid)
            return call.reject("invalid args `updateRid`, `bytesRid`: expected numbers");
        auto update = registry->find(*rid);
        auto package = registry->find_package(*bytes_rid);
        if (update.is_error())
            return call.reject(update.error_text());
        if (package.is_error())
            return call.reject(package.error_text());
        // Preparing runs on the blocking pool; only starting the installer returns to the main
        // thread.
        shell::run_blocking([this, call, update = update.release_value(), package = package.release_value()] {
            auto root = temporary_root();
            if (root.is_error())
                return call.reject(root.error_text());
            auto prepared = prepare_installer(*package, update, root.value());
            if (prepared.is_error())
                return call.reject(prepared.error_text());
            shell::run_on_main([this, call, installer = prepared.release_value()] { start_and_exit(call, installer); });
        });
    }

    // Main thread. The installer replaces this program, which ends through
    // the application's own exit, so every service cleans up (the hand-off
    // socket). The call is never answered: the page is going away.
    void start_and_exit(shell::Invocation const& call, PreparedInstaller const& installer)
    {
        auto started = start_installer(installer);
        // If the installer cannot start, the program keeps running and the page gets the error.
        if (started.is_error())
            return call.reject(started.error_text());
        m_exiting.push_back(call);
        app().exit(0);
    }
    UpdaterConfig m_config;
    // Calls that ended the program: held, so none is answered on the way out.
    std::vector<shell::Invocation> m_exiting;
    std::shared_ptr<PendingUpdates> m_pending;
    // Zero until the first call; that call always makes a registry, since m_pending starts null.
    std::uint64_t m_pending_page { 0 };
};

}

std::unique_ptr<shell::Service> make_updater_service()
{
    return std::make_unique<UpdaterService>();
}

}
