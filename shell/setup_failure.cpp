/*
 * Writes one failure line to standard error, flushes both streams, then ends the process with
 * status 101 without running exit handlers.
 */
#include <shell/setup_failure.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace shell {

void setup_failure(std::string_view reason)
{
    setup_failure_line("Failed to setup app: " + std::string(reason));
}

void setup_failure_line(std::string_view line)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(101);
}

}
