#pragma once

// glibc gives threads that allocate under contention arenas of their own,
// and what a thread frees stays in its arena. The web process starts new
// GStreamer streaming threads with every stream; with two arenas what one
// stream's threads freed is there for the next stream's to reuse.

#include <optional>
#include <string_view>

namespace shell {

inline constexpr char const* web_process_arena_max = "2";

// The MALLOC_ARENA_MAX value the shell's child processes should inherit, or
// nothing when the user limited the arenas already, by the variable (even
// empty: glibc then keeps its default, as the user asked) or by glibc's
// tunable.
inline std::optional<std::string_view> arena_limit_to_set(char const* arena_max, char const* tunables)
{
    if (arena_max)
        return std::nullopt;
    if (tunables && std::string_view(tunables).find("glibc.malloc.arena_max") != std::string_view::npos)
        return std::nullopt;
    return std::string_view(web_process_arena_max);
}

}
