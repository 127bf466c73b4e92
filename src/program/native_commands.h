#pragma once

#include "src/lib/commands/commands.h"

#include <base/error_or.h>
#include <base/name_table.h>
#include <shell/invocation.h>

#include <string_view>
#include <vector>

namespace velmora {

namespace discord {
struct DiscordRPC;
}

// Where a native command's body runs.
enum class Runs {
    FileLane, // the blocking pool, in order with the calls on the same "filename"
    Blocking, // the blocking pool, so a slow disk never holds the window
    Transfer, // a thread of its own, for it waits on the network
    Main,     // the main thread, at once
};

// One call as a command's body sees it, resolved on the main thread.
struct NativeCall {
    commands::Payload payload;
    commands::DataFolder folder;
    shell::Responder reply;
    // Only for bodies that run on the main thread; null elsewhere.
    discord::DiscordRPC* presence { nullptr };
};

struct NativeCommand {
    static constexpr std::string_view what = "native command";
    std::string_view name;
    Runs runs;
    // Runs where `runs` says: decodes its arguments and answers through `reply`.
    void (*handler)(NativeCall const&);
};

using NativeCommandTable = base::NameTable<NativeCommand>;

// Any thread. The program's own command named exactly `name`, or null.
NativeCommand const* find_native_command(std::string_view name);

// The one handler of the program's native commands.
class NativeCommands final : public shell::CommandHandler {
public:
    // Main thread, during the start: makes the table of commands.
    explicit NativeCommands(discord::DiscordRPC& presence);

    bool handle_command(shell::Invocation const&) override;
    // A file-lane call keeps its place in its file's lane.
    std::function<void(shell::Invocation)> keep_place(shell::Invocation const&) override;

private:
    discord::DiscordRPC& m_presence;
};

// Main thread. Matches the name exactly and answers through the invocation,
// running the body where its row says; false for any other name.
bool dispatch_native_command(shell::Invocation const&, discord::DiscordRPC&);

}
