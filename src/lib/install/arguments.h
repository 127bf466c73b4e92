#pragma once

// The installer's command line: the NSIS switches the updater passes, or
// nothing when a user starts the package by hand. Any thread.

#include <base/error_or.h>

#include <span>
#include <string>
#include <vector>

namespace velmora::install {

enum class Progress {
    Lines,  // a line on standard error per step (/P, or neither switch)
    Silent, // only a failure's line (/S)
};

struct InstallRequest {
    bool by_hand { false }; // no arguments: a first install into ~/.local
    Progress progress { Progress::Lines };
    bool restart { false };                // /R: start the program again afterwards
    bool update { false };                 // /UPDATE: a running program is being replaced
    std::vector<std::string> program_args; // everything after /ARGS
};

// `args` without the program itself. Switches are taken in any case, as
// NSIS does; an unknown one is an error.
base::ErrorOr<InstallRequest> parse_arguments(std::span<std::string const> args);

}
