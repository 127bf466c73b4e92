#include "src/program/start.h"

#include "config/settings.h"
#include "src/program/context_from_config.h"
#include "src/lib/discord/discord_rpc.h"
#include "src/program/services/launch_services.h"
#include "src/program/native_commands.h"
#include "src/program/services/updater_service.h"

#include <shell/app.h>
#include <shell/builtins.h>
#include <shell/services/fs.h>
#include <shell/services/opener.h>
#include <shell/services/os.h>
#include <shell/services/process.h>
#include <shell/services/websocket.h>
#include <shell/setup_failure.h>

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace velmora {

namespace {

constexpr size_t context_stack_size = 8 * 1024 * 1024;

struct ContextThread {
    std::optional<base::ErrorOr<shell::AppContext>> result;
};

void* context_thread_main(void* data)
{
    auto* thread = static_cast<ContextThread*>(data);
    thread->result.emplace(context_thread_body());
    return nullptr;
}

// A failed start: the text on standard error and exit code 101. Both are kept
// word for word on purpose, odd forms included ("Os { code: ... }"): they are
// what every version has printed, and what a report of a failed start quotes.
[[noreturn]] void fatal(std::string const& text)
{
    shell::setup_failure_line(text);
}

// The application's set-up step, run once the window exists: the program has
// nothing to do there (the window comes from the configuration, the services
// set themselves up), but the shell's order of start-up keeps the step.
base::ErrorOr<void> no_setup_step(shell::App&)
{
    return {};
}

// Builds the context on a thread of its own with a large stack, and waits.
shell::AppContext build_context_on_thread()
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    ContextThread thread;
    pthread_t handle;
    int error = pthread_create(&handle, &attributes, context_thread_main, &thread);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fatal(std::string("unable to create thread with 8MiB stack: Os { code: ") + std::to_string(error) + ", message: \"" + std::strerror(error) + "\" }");
    pthread_setname_np(handle, "app-context");
    pthread_join(handle, nullptr);
    if (!thread.result || thread.result->is_error())
        fatal("the generated application context failed during creation" + (thread.result ? ": " + thread.result->error_text() : std::string()));
    return thread.result->release_value();
}

}

void run(int argc, char** argv)
{
    shell::BuildOptions options;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // Only a test build lets WebDriver drive it; elsewhere the flag is an
        // ordinary argument.
        if (settings::test_build && i > 0 && arg == "--automation") {
            options.automation = true;
            continue;
        }
        options.args.push_back(std::move(arg));
    }
    if (!settings::trusted_certificate_pem.empty()) {
        options.trusted_certificate_pem = std::string(settings::trusted_certificate_pem);
        options.trusted_certificate_host = "127.0.0.1";
    }

    // Services, in the order in which they are initialised.
    static LaunchLinks links;
    static StartDecision decision;
    shell::Builder builder;
    builder.service(shell::make_fs_service())
        .service(shell::make_os_service(shell::read_os_info()))
        .service(shell::make_websocket_service({ std::string(settings::trusted_certificate_pem) }))
        .service(shell::make_process_service())
        .service(make_updater_service())
        .service(shell::make_opener_service(shell::OpenLinksOnClick::On))
        .service(make_deep_link_service(links))
        .service(make_single_instance_service(links, decision));

    // Presence is connected once, before the application is built; an absent
    // Discord leaves it empty for the whole run.
    static discord::DiscordRPC presence = discord::connect_discord_at_startup();
    static NativeCommands commands(presence);
    builder.command_handler(commands).setup(no_setup_step);

    auto context = build_context_on_thread();
    auto app = builder.build(std::move(context), std::move(options));
    if (app.is_error())
        fatal("error while running application: " + app.error_text());
    if (!decision.start) {
        if (!decision.message.empty())
            std::fprintf(stderr, "%s\n", decision.message.c_str());
        std::fflush(stdout);
        std::exit(decision.exit_status);
    }
    auto application = app.release_value();
    int code = application->run();
    // Services clean up what outlives the process otherwise (the hand-off socket).
    application.reset();
    std::fflush(stdout);
    std::exit(code);
}

}
