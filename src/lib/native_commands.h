#pragma once

#include <shell/invocation.h>

namespace velmora {

// The one handler of the program's seven native commands.
class NativeCommands final : public shell::CommandHandler {
public:
    bool handle_command(shell::Invocation const&) override;
};

// Main thread. Matches the name exactly; false for any other name.
bool dispatch_native_command(shell::Invocation const&);

}
