#pragma once

// Starting a program that outlives the one that starts it.

#include <base/error_or.h>

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::install {

// `program` with `args` (without the program itself) in a session of its
// own, so it is not hung up when its parent ends. Any thread.
base::ErrorOr<pid_t> start_detached(std::filesystem::path const& program, std::vector<std::string> const& args);

}
