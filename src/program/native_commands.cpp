#include "src/program/native_commands.h"

#include "src/lib/discord/discord_rpc.h"

#include <shell/app.h>
#include <shell/serial_lanes.h>
#include <shell/setup_failure.h>
#include <shell/tasks.h>

#include <cstdio>
#include <cstdlib>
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

// A row's handler: the body's outcome is the answer.
template<auto body>
void answered(NativeCall const& call)
{
    answer(call.reply, body(call));
}

// The bodies decode their arguments where they run: a cache call's long text
// is copied and freed off the main thread.
ErrorOr<std::string> read_json(NativeCall const& call)
{
    auto args = TRY(commands::decode_read_json(call.payload));
    return commands::read_json(args, call.folder);
}

ErrorOr<void> write_json(NativeCall const& call)
{
    auto args = TRY(commands::decode_write_json(call.payload));
    return commands::write_json(args, call.folder);
}

ErrorOr<std::string> get_appdata_dir(NativeCall const& call)
{
    return commands::get_appdata_dir(call.folder);
}

ErrorOr<void> update_rich_presence(NativeCall const& call)
{
    auto args = TRY(commands::decode_update_rich_presence(call.payload));
    return discord::update_rich_presence(*call.presence, args.details, args.state_text, args.large_image);
}

ErrorOr<std::vector<std::uint8_t>> read_local_file(NativeCall const& call)
{
    auto args = TRY(commands::decode_read_local_file(call.payload));
    return commands::read_local_file(args);
}

ErrorOr<void> delete_files_async(NativeCall const& call)
{
    auto args = TRY(commands::decode_delete_files_async(call.payload));
    commands::delete_files_async(args, call.folder);
    return {};
}

ErrorOr<double> download_file_from_url(NativeCall const& call)
{
    auto args = TRY(commands::decode_download_file_from_url(call.payload));
    return commands::download_file_from_url(args, call.folder);
}

NativeCommandTable const& native_commands()
{
    // Never destroyed: a worker may still look a name up while statics go at exit.
    static auto const* table = [] {
        auto made = NativeCommandTable::make({
            { "read_json", Runs::FileLane, answered<read_json> },
            { "write_json", Runs::FileLane, answered<write_json> },
            { "get_appdata_dir", Runs::Main, answered<get_appdata_dir> },
            { "update_rich_presence", Runs::Main, answered<update_rich_presence> },
            { "read_local_file", Runs::Blocking, answered<read_local_file> },
            { "delete_files_async", Runs::Blocking, answered<delete_files_async> },
            { "download_file_from_url", Runs::Transfer, answered<download_file_from_url> },
        });
        if (made.is_error())
            shell::setup_failure(made.error_text());
        return new NativeCommandTable(made.release_value());
    }();
    return *table;
}

// File-lane calls are read and written on the blocking pool, so a large file
// never holds the window; the calls on one file keep the order they came in.
// Never destroyed: a lane may still run while statics go at exit.
shell::SerialLanes& file_lanes()
{
    static auto* lanes = new shell::SerialLanes([](shell::SerialLanes::Work work) { shell::run_blocking(std::move(work)); });
    return *lanes;
}

// The file a file-lane call works on: its lane's key.
std::optional<std::string> lane_of(nlohmann::json const& args)
{
    auto filename = args.find("filename");
    if (filename == args.end() || !filename->is_string())
        return std::nullopt;
    return filename->get<std::string>();
}

// Runs the body where its row says; a file-lane call in `place`, the place it
// kept while its text was coming, if it kept one. A file-lane call without a
// file name answers its argument error at once.
void run(NativeCommand const& command, NativeCall call, shell::SerialLanes::Place* place)
{
    auto* handler = command.handler;
    switch (command.runs) {
    case Runs::Main:
        return handler(call);
    case Runs::Blocking:
        return shell::run_blocking([handler, call = std::move(call)] { handler(call); });
    case Runs::Transfer:
        return shell::run_transfer([handler, call = std::move(call)] { handler(call); });
    case Runs::FileLane: {
        auto file = lane_of(call.payload.args);
        if (!file)
            return handler(call);
        // Shared: the lane's work is a copyable function, the text is not copied.
        auto shared = std::make_shared<NativeCall const>(std::move(call));
        shell::SerialLanes::Work work = [handler, shared] { handler(*shared); };
        if (place)
            return place->fill(std::move(work));
        return file_lanes().submit(*file, std::move(work));
    }
    }
}

NativeCall native_call(Payload payload, shell::Invocation const& call, Runs runs, discord::DiscordRPC& presence)
{
    return NativeCall { std::move(payload), data_folder(), call.responder, runs == Runs::Main ? &presence : nullptr };
}

}

NativeCommand const* find_native_command(std::string_view name)
{
    return native_commands().find(name);
}

NativeCommands::NativeCommands(discord::DiscordRPC& presence)
    : m_presence(presence)
{
    // The table is made here, during the start, so a name given twice stops
    // the start instead of a later call.
    (void)native_commands();
}

bool NativeCommands::handle_command(shell::Invocation const& call)
{
    return dispatch_native_command(call, m_presence);
}

std::function<void(shell::Invocation)> NativeCommands::keep_place(shell::Invocation const& call)
{
    auto const* command = find_native_command(call.command);
    if (!command || command->runs != Runs::FileLane)
        return {};
    auto file = lane_of(call.args);
    if (!file)
        return {};
    // Shared: the function is copied, the place is not.
    auto place = std::make_shared<shell::SerialLanes::Place>(file_lanes().keep_place(*file));
    return [command, place, &presence = m_presence](shell::Invocation whole) {
        // Its long text moves into the arguments, not copied.
        Payload payload { PayloadKind::Json, std::move(whole.args) };
        run(*command, native_call(std::move(payload), whole, command->runs, presence), place.get());
    };
}

bool dispatch_native_command(shell::Invocation const& call, discord::DiscordRPC& presence)
{
    auto const* command = find_native_command(call.command);
    if (!command)
        return false;
    run(*command, native_call(payload_of(call), call, command->runs, presence), nullptr);
    return true;
}

}
