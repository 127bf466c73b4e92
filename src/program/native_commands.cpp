#include "src/program/native_commands.h"

#include "src/lib/commands/commands.h"
#include "src/lib/discord/discord_rpc.h"

#include <shell/app.h>
#include <shell/serial_lanes.h>
#include <shell/tasks.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora {

namespace {

using commands::Payload;
using commands::PayloadKind;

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
    if (!app)
        return base::Error::from("the application is not running");
    return app->data_dir();
}

// Taken by value: a cached file's text is moved into the answer, not copied.
template<typename T>
void answer(shell::Responder const& reply, base::ErrorOr<T> result)
{
    if (result.is_error())
        return reply.reject(result.error_text());
    reply.resolve(result.release_value());
}

void answer(shell::Responder const& reply, base::ErrorOr<void> const& result)
{
    if (result.is_error())
        return reply.reject(result.error_text());
    reply.resolve(nullptr);
}

// Cache files are read and written on the blocking pool, so a large file
// never holds the window; the calls on one file keep the order they came in.
// Never destroyed: a lane may still run while statics go at exit.
shell::SerialLanes& cache_lanes()
{
    static auto* lanes = new shell::SerialLanes([](shell::SerialLanes::Work work) { shell::run_blocking(std::move(work)); });
    return *lanes;
}

// A cache call's work on its file's lane: its arguments decoded in the
// order of the table, then the file read or written. Decoded there, so that
// a long text is copied and freed off the main thread.
void run_cache_call(std::string const& command, shell::Responder const& reply, Payload const& payload, commands::DataFolder const& folder)
{
    if (command == "read_json") {
        auto args = commands::decode_read_json(payload);
        if (args.is_error())
            return reply.reject(args.error_text());
        return answer(reply, commands::read_json(args.value(), folder));
    }
    auto args = commands::decode_write_json(payload);
    if (args.is_error())
        return reply.reject(args.error_text());
    answer(reply, commands::write_json(args.value(), folder));
}

// The file a cache call works on: its lane's key.
std::optional<std::string> cache_file_of(nlohmann::json const& args)
{
    auto filename = args.find("filename");
    if (filename == args.end() || !filename->is_string())
        return std::nullopt;
    return filename->get<std::string>();
}

// Queues a cache call on its file's lane, or in `place`, the place it kept
// there while its text was coming. Without a file name its argument error
// answers at once.
void queue_cache_call(shell::Invocation const& call, Payload payload, shell::SerialLanes::Place* place)
{
    auto file = cache_file_of(payload.args);
    if (!file)
        return run_cache_call(call.command, call.responder, payload, data_folder());
    // Shared: the lane's work is a copyable function, the text is not copied.
    auto shared = std::make_shared<Payload const>(std::move(payload));
    shell::SerialLanes::Work work = [command = call.command, reply = call.responder, shared, folder = data_folder()] {
        run_cache_call(command, reply, *shared, folder);
    };
    if (place)
        place->fill(std::move(work));
    else
        cache_lanes().submit(*file, std::move(work));
}

}

bool NativeCommands::handle_command(shell::Invocation const& call)
{
    return dispatch_native_command(call, m_presence);
}

std::function<void(shell::Invocation)> NativeCommands::keep_place(shell::Invocation const& call)
{
    if (call.command != "read_json" && call.command != "write_json")
        return {};
    auto file = cache_file_of(call.args);
    if (!file)
        return {};
    // Shared: the function is copied, the place is not.
    auto place = std::make_shared<shell::SerialLanes::Place>(cache_lanes().keep_place(*file));
    return [place](shell::Invocation whole) {
        // Its long text moves into the arguments, not copied.
        Payload payload { PayloadKind::Json, std::move(whole.args) };
        queue_cache_call(whole, std::move(payload), place.get());
    };
}

bool dispatch_native_command(shell::Invocation const& call, discord::DiscordRPC& presence)
{
    auto const& name = call.command;
    auto payload = payload_of(call);

    if (name == "read_json" || name == "write_json")
        return queue_cache_call(call, std::move(payload), nullptr), true;
    if (name == "get_appdata_dir") {
        answer(call.responder, commands::get_appdata_dir(data_folder()));
        return true;
    }
    if (name == "update_rich_presence") {
        auto args = commands::decode_update_rich_presence(payload);
        if (args.is_error())
            return call.reject(args.error_text()), true;
        auto const& a = args.value();
        answer(call.responder, discord::update_rich_presence(presence, a.details, a.state_text, a.large_image));
        return true;
    }
    if (name == "read_local_file") {
        auto args = commands::decode_read_local_file(payload);
        if (args.is_error())
            return call.reject(args.error_text()), true;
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
        shell::run_blocking([call, a = args.release_value(), folder = data_folder()] {
            commands::delete_files_async(a, folder);
            call.resolve(nullptr);
        });
        return true;
    }
    if (name == "download_file_from_url") {
        auto args = commands::decode_download_file_from_url(payload);
        if (args.is_error())
            return call.reject(args.error_text()), true;
        shell::run_transfer([call, a = args.release_value(), folder = data_folder()] {
            answer(call.responder, commands::download_file_from_url(a, folder));
        });
        return true;
    }
    return false;
}

}
