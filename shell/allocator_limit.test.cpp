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
    Case const cases[] = {
        { nullptr, nullptr, "2" },
        { nullptr, "glibc.malloc.tcache_count=0", "2" },
        { "8", nullptr, std::nullopt },
        { "", nullptr, std::nullopt },
        { nullptr, "glibc.malloc.arena_max=4", std::nullopt },
        { nullptr, "glibc.malloc.check=0:glibc.malloc.arena_max=1", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::arena_limit_to_set(c.arena_max, c.tunables), c.expected)
            << (c.arena_max ? c.arena_max : "(unset)") << " / " << (c.tunables ? c.tunables : "(unset)");
}

}
