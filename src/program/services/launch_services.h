#pragma once

// The deep-link and single-instance services: links of the program's scheme
// from its own launch and from later launches handed over to this one.

#include "src/lib/deep_link/deep_link.h"

#include <shell/service.h>

#include <memory>
#include <string>

namespace velmora {

// The shared state both services use; the deep-link service fills its
// schemes from the configuration when it is initialised.
struct LaunchLinks {
    std::unique_ptr<deep_link::DeepLinkState> state;
};

std::unique_ptr<shell::Service> make_deep_link_service(LaunchLinks&);

// What the single-instance service decided when it was initialised; the
// start reads it once the application is built.
struct StartDecision {
    bool start { true };
    // When not: the exit status (0: handed over to the running instance),
    // and the line for standard error, if any.
    int exit_status { 0 };
    std::string message;
};

// Initialised last: in a later instance it hands the launch over and decides
// that this process does not start; in the first one it listens for later
// launches.
std::unique_ptr<shell::Service> make_single_instance_service(LaunchLinks&, StartDecision&);

// Main thread. What the first instance does with a later launch's arguments.
void on_second_instance(shell::App&, LaunchLinks&, std::string const& cwd, std::vector<std::string> const& args);

}
