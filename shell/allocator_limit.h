#pragma once

// glibc gives threads that allocate under contention arenas of their own,
// and what a thread frees stays in its arena. The web process starts new
// GStreamer streaming threads with every stream; with two arenas what one
// stream's threads freed is there for the next stream's to reuse.

#include <cstddef>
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

// glibc raises its thresholds as large blocks are freed: after a cache
// file's 16 MiB text, later texts of MiBs land in a thread's arena, whose
// free top stays resident (malloc_trim gives back the main arena's top and
// free chunks, never another arena's top), 20-50 MiB after a few reads and
// writes. Fixed thresholds keep each such text in a mapping of its own,
// unmapped when freed, and give an arena's top back past 1 MiB.
inline constexpr std::size_t shell_mmap_threshold = std::size_t(1) << 20;
inline constexpr std::size_t shell_trim_threshold = std::size_t(1) << 20;

// Whether the shell should fix its own thresholds: not when the user set
// either, by glibc's variables or by its tunables.
inline bool fix_heap_thresholds(char const* mmap_threshold, char const* trim_threshold, char const* tunables)
{
    if (mmap_threshold || trim_threshold)
        return false;
    if (!tunables)
        return true;
    std::string_view set(tunables);
    return set.find("glibc.malloc.mmap_threshold") == std::string_view::npos && set.find("glibc.malloc.trim_threshold") == std::string_view::npos;
}
}
