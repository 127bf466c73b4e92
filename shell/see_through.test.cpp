/*
 * Tests the two pure choices in see_through.h: the policy for all four pairs of window and page,
 * and whether a list of window configs keeps the composited renderer.
 */
#include <shell/see_through.h>

#include <gtest/gtest.h>

namespace {

TEST(SeeThrough, OnlyASeeThroughPageInASeeThroughWindowIsComposited)
{
    struct Case {
        bool transparent_window;
        bool see_through_page;
        WebKitHardwareAccelerationPolicy expected;
    };
    Case const cases[] = {
        { true, true, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS },
        { true, false, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER },
        // An opaque window has no alpha for the page to show through.
        { false, true, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER },
        { false, false, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::acceleration_policy(c.transparent_window, c.see_through_page), c.expected) << c.transparent_window << c.see_through_page;
}

TEST(SeeThrough, TheCompositedRendererStaysForAnyTransparentWindow)
{
    // A default WindowConfig stands for an opaque window here; the second copy differs only in
    // transparent.
    shell::WindowConfig opaque;
    shell::WindowConfig transparent;
    transparent.transparent = true;
    struct Case {
        char const* what;
        std::vector<shell::WindowConfig> windows;
        bool expected;
    };
    // any_of over an empty list is false; one transparent window anywhere in the list is enough
    // for true.
    Case const cases[] = {
        { "no window", {}, false },
        { "one opaque window", { opaque }, false },
        { "one transparent window", { transparent }, true },
        { "a transparent one among others", { opaque, transparent }, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::has_see_through_window(c.windows), c.expected) << c.what;
}

}
