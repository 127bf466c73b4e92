/*
 * Checks that the shell sets MALLOC_ARENA_MAX or fixes its heap thresholds only when the user set
 * nothing of the kind.
 */
#include <shell/allocator_limit.h>

#include <gtest/gtest.h>

namespace {

TEST(AllocatorLimit, SetOnlyWhenTheUserLimitedNothing)
{
    struct Case {
        char const* arena_max;
        char const* tunables;
        std::optional<std::string_view> expected;
    };
    // An empty variable counts as set, and the tunable is found anywhere in a colon-separated
    // list, not only first.
    Case const cases[] = {
        { nullptr, nullptr, "2" },
        { nullptr, "glibc.malloc.tcache_count=0", "2" },
        { "8", nullptr, std::nullopt },
        { "", nullptr, std::nullopt },
        { nullptr, "glibc.malloc.arena_max=4", std::nullopt },
        { nullptr, "glibc.malloc.check=0:glibc.malloc.arena_max=1", std::nullopt },
    };
    // Each failure prints both inputs, with unset shown as "(unset)" to tell it from an empty
    // value.
    for (auto const& c : cases)
        EXPECT_EQ(shell::arena_limit_to_set(c.arena_max, c.tunables), c.expected)
            << (c.arena_max ? c.arena_max : "(unset)") << " / " << (c.tunables ? c.tunables : "(unset)");
}

TEST(AllocatorLimit, ThresholdsFixedOnlyWhenTheUserSetNeither)
{
    struct Case {
        char const* mmap_threshold;
        char const* trim_threshold;
        char const* tunables;
        bool expected;
    };
    // Either threshold variable alone, even empty, or either threshold tunable stops the fixing;
    // an unrelated tunable does not.
    Case const cases[] = {
        { nullptr, nullptr, nullptr, true },
        { nullptr, nullptr, "glibc.malloc.arena_max=2", true },
        { "131072", nullptr, nullptr, false },
        { nullptr, "", nullptr, false },
        { nullptr, nullptr, "glibc.malloc.mmap_threshold=65536", false },
        { nullptr, nullptr, "glibc.malloc.tcache_count=0:glibc.malloc.trim_threshold=0", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::fix_heap_thresholds(c.mmap_threshold, c.trim_threshold, c.tunables), c.expected)
            << (c.mmap_threshold ? c.mmap_threshold : "(unset)") << " / " << (c.trim_threshold ? c.trim_threshold : "(unset)") << " / "
            << (c.tunables ? c.tunables : "(unset)");
}
}
