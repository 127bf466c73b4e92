#pragma once

// Host parsing and serialisation shared by the URL parser.

#include <base/error_or.h>

#include <string>
#include <string_view>

namespace velmora::url {

enum class HostKind {
    Special,
    Opaque,
};

// Answers the serialised host.
base::ErrorOr<std::string> parse_host(std::string_view input, HostKind kind);

}
