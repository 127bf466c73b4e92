/*
 * Parses installer switches, case-insensitively, into an InstallRequest. With no arguments at all
 * the request is marked by_hand. /ARGS ends parsing and hands every later argument to the program
 * unread. Any other unknown switch is an error; of /P and /S, the later one wins.
 */
#include "src/lib/install/arguments.h"

#include <algorithm>
#include <cctype>

namespace velmora::install {

namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

}

base::ErrorOr<InstallRequest> parse_arguments(std::span<std::string const> args)
{
    InstallRequest request;
    if (args.empty()) {
        request.by_hand = true;
        return request;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Only the comparison uses the upper-cased form; error text and program arguments keep the
        // original spelling.
        auto name = upper(args[i]);
        if (name == "/ARGS") {
            request.program_args.assign(args.begin() + i + 1, args.end());
            break;
        }
        if (name == "/P")
            request.progress = Progress::Lines;
        else if (name == "/S")
            request.progress = Progress::Silent;
        else if (name == "/R")
            request.restart = true;
        else if (name == "/UPDATE")
            request.update = true;
        else
            return base::Error::from("unknown switch " + args[i] + " (the installer takes /P or /S, /R, /UPDATE and /ARGS)");
    }
    return request;
}

}
