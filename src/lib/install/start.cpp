/*
 * Builds an argv from the program path and its arguments, then spawns it with POSIX_SPAWN_SETSID
 * and the current environment. It returns the pid without waiting for the child.
 */
#include "src/lib/install/start.h"

#include <base/os_error.h>

#include <spawn.h>

extern char** environ;

namespace velmora::install {

base::ErrorOr<pid_t> start_detached(std::filesystem::path const& program, std::vector<std::string> const& args)
{
    std::vector<std::string> strings { program.string() };
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // `strings` is complete before any pointer is taken, since growing it could move the strings
    // that argv points into.
    for (auto& text : strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int error = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return base::Error::from("could not start " + program.string() + ": " + base::os_error_text(error));
    return pid;
}

}
