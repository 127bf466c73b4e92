/*
 * Routes the shell's invocations of the seven native commands by exact name. Each branch decodes
 * the payload into typed arguments and rejects the call with the decode error if that fails;
 * otherwise it runs the command from commands or discord and settles the call through answer. The
 * file and transfer commands go to shell::run_blocking or shell::run_transfer with a copy of the
 * call, and they resolve or reject it there, after dispatch has already returned true. Every
 * recognised name returns true whether or not it succeeded; only an unknown name returns false.
 */
#include "src/lib/native_commands.h"

#include "src/lib/commands/commands.h"
#include "src/lib/discord/discord_rpc.h"

#include <shell/app.h>
#include <shell/tasks.h>

namespace velmora {

namespace {

using commands::Payload;
using commands::PayloadKind;

// A bytes body gives a Bytes payload carrying an empty JSON object. Otherwise the arguments pass
// through only when they are a JSON object, so an array or a scalar reaches the decoders as an
// empty object.
Payload payload_of(shell::Invocation const& call)
{
    if (call.has_bytes_body())
        return Payload { PayloadKind::Bytes, nlohmann::json::object() };
    return Payload { PayloadKind::Json, call.args.is_object() ? call.args : nlohmann::json::object() };
}

// The shell's data folder, so the page's files and the commands' agree.
commands::DataFolder data_folder()
{
    auto const* app = shell::App::the();
    // With no App, the command receives an error in place of a folder and reports it through its
    // own result.
    if (!app)
        return shell::Error::from("the application is not running");
    return app->data_dir();
}

// The one exit for every command result: error text rejects the call, and a value resolves it.
template<typename T>
void answer(shell::Invocation const& call, shell::ErrorOr<T> const& result)
{
    if (result.is_error())
        return call.reject(result.error_text());
    call.resolve(result.value());
}

void answer(shell::Invocation const& call, shell::ErrorOr<void> const& result)
{
    if (result.is_error())
        return call.reject(result.error_text());
    // A command with no value still resolves, with JSON null.
    call.resolve(nullptr);
}

}

bool NativeCommands::handle_command(shell::Invocation const& call)
{
    return dispatch_native_command(call, m_presence);
}

bool dispatch_native_command(shell::Invocation const& call, discord::DiscordRPC& presence)
{
    auto const& name = call.command;
    auto payload = payload_of(call);

    if (name == "read_json") {
        auto args = commands::decode_read_json(payload);
        // The comma operator rejects the call and then returns true, because the name belonged to
        // this handler even though its arguments failed to decode.
        if (args.is_error())
            return call.reject(args.error_text()), true;
        answer(call, commands::read_json(args.value(), data_folder()));
        return true;
    }
    if (name == "write_json") {
        auto args = commands::decode_write_json(payload);
        if (args.is_error())
            return call.reject(args.error_text()), true;
        answer(call, commands::write_json(args.value(), data_folder()));
        return true;
    }
    if (name == "get_appdata_dir") {
        answer(call, commands::get_appdata_dir(data_folder()));
        return true;
    }
    if (name == "update_rich_presence") {
        auto args = commands::decode_update_rich_presence(payload);
        if (args.is_error())
            return call.reject(args.error_text()), true;
        auto const& a = args.value();
        answer(call, discord::update_rich_presence(presence, a.details, a.state_text, a.large_image));
        return true;
    }
    if (name == "read_local_file") {
        auto args = commands::decode_read_local_file(payload);
        if (args.is_error())
            return call.reject(args.error_text()), true;
        // The call and the decoded arguments are captured by value because the task runs after
        // this function has returned.
        shell::run_blocking([call, a = args.release_value()] {
            auto bytes = commands::read_local_file(a);
            if (bytes.is_error())
                return call.reject(bytes.error_text());
            call.resolve(nlohmann::json(bytes.value()));
        });
        return true;
    }
    if (name == "delete_files_async") {
        auto args = commands::decode_delete_files_async(payload);
        if (args.is_error())
            return call.reject(args.error_text()), true;
        // data_folder() is evaluated here on the dispatching thread, when the lambda is built, not
        // later inside the task.
        shell::run_blocking([call, a = args.release_value(), folder = data_folder()] {
            commands::delete_files_async(a, folder);
            // Resolves with null whatever delete_files_async did, since no result of it is read.
            call.resolve(nullptr);
        });
        return true;
    }
    if (name == "download_file_from_url") {
        auto args = commands::decode_download_file_from_url(payload);
        if (args.is_error())
            return call.reject(args.error_text()), true;
        shell::run_transfer([call, a = args.release_value(), folder = data_folder()] {
            answer(call, commands::download_file_from_url(a, folder));
        });
        return true;
    }
    return false;
}

}
