#pragma once

// Semantic Versioning 2.0.0 versions: strict parsing and a total order in
// which build metadata breaks ties (none lowest), so "2.4.0+1" is newer than
// "2.4.0".

#include <base/error_or.h>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::semver {

struct Version {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // The normalised text: major.minor.patch[-pre][+build].
    std::string to_string() const;

    friend bool operator==(Version const&, Version const&) = default;
};

// Fails with a text that names what is wrong and where; no surrounding
// blanks or leading "v" are accepted here.
base::ErrorOr<Version> parse(std::string_view text);

// Precedence first, then build metadata identifier by identifier.
std::strong_ordering compare(Version const& a, Version const& b);

inline bool is_newer(Version const& candidate, Version const& current)
{
    return compare(candidate, current) == std::strong_ordering::greater;
}

}
