#pragma once

// RFC 3339 date-times as manifests carry them in "pub_date". The offset and
// fraction are kept so the time is written again as it was meant.

#include <base/error_or.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::updater {

struct DateTime {
    int year { 0 };
    int month { 1 };
    int day { 1 };
    int hour { 0 };
    int minute { 0 };
    int second { 0 };
    std::uint32_t nanosecond { 0 };
    int offset_minutes { 0 };

    friend bool operator==(DateTime const&, DateTime const&) = default;
};

base::ErrorOr<DateTime> parse_rfc3339(std::string_view text);

// "Z" for a zero offset; the fraction without trailing zeros, none when zero.
base::ErrorOr<std::string> format_rfc3339(DateTime const&);

}
