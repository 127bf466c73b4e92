#pragma once

#include <shell/invocation.h>

namespace velmora {

namespace discord {
struct DiscordRPC;
}

// The one handler of the program's seven native commands.
class NativeCommands final : public shell::CommandHandler {
public:
    explicit NativeCommands(discord::DiscordRPC& presence)
        : m_presence(presence)
    {
    }

    bool handle_command(shell::Invocation const&) override;
    // A cache call keeps its place in its file's lane.
    std::function<void(shell::Invocation)> keep_place(shell::Invocation const&) override;

private:
    discord::DiscordRPC& m_presence;
};

// Main thread. Matches the name exactly and answers through the invocation;
// false for any other name. `get_appdata_dir` and the presence update answer
// here; the cache, file and download commands run off the main thread, the
// cache calls on one file in the order they came.
bool dispatch_native_command(shell::Invocation const&, discord::DiscordRPC&);

}
