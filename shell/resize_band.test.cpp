/*
 * Table tests for resize_edge: one walks points across a 1060 x 700 window with the default band,
 * at each band's inner edge, at each corner's reach and off the window; the other keeps one corner
 * point and sets each ResizeState flag alone.
 */
#include <shell/resize_band.h>

#include <gtest/gtest.h>

namespace {

using shell::ResizeEdge;

TEST(ResizeBand, EachEdgeAndCornerOfTheBandAndNothingInside)
{
    // A 1060 x 700 window, a 5 px band, corners 16 px along each edge.
    struct Case {
        double x, y;
        std::optional<ResizeEdge> expected;
    };
    // Traced: (530, 5) misses because top needs y < 5; the bottom band starts at 700 - 5 = 695, so
    // 694.9 misses; (16, 2) is in the top band but 16 is not below 16, so North; (1044, 3) meets
    // 1044 >= 1060 - 16, so NorthEast.
    Case const cases[] = {
        { 530, 0, ResizeEdge::North },
        { 530, 4.9, ResizeEdge::North },
        { 530, 5, std::nullopt },
        { 530, 699, ResizeEdge::South },
        { 530, 695, ResizeEdge::South },
        { 530, 694.9, std::nullopt },
        { 0, 350, ResizeEdge::West },
        { 1059, 350, ResizeEdge::East },
        { 1054, 350, std::nullopt },
        { 0, 0, ResizeEdge::NorthWest },
        { 15, 2, ResizeEdge::NorthWest },
        { 16, 2, ResizeEdge::North },
        { 2, 15, ResizeEdge::NorthWest },
        { 2, 16, ResizeEdge::West },
        { 1059, 0, ResizeEdge::NorthEast },
        { 1044, 3, ResizeEdge::NorthEast },
        { 1043, 3, ResizeEdge::North },
        { 0, 699, ResizeEdge::SouthWest },
        { 1059, 699, ResizeEdge::SouthEast },
        { 1057, 684, ResizeEdge::SouthEast },
        { 1057, 683, ResizeEdge::East },
        { 1044, 697, ResizeEdge::SouthEast },
        // Inside a corner's reach but off both bands.
        { 10, 10, std::nullopt },
        { 530, 350, std::nullopt },
        // Off the window: a grab may report the pointer outside it.
        { -1, 350, std::nullopt },
        { 1060, 350, std::nullopt },
        { 530, 700, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::resize_edge(c.x, c.y, 1060, 700, {}, {}), c.expected) << c.x << ", " << c.y;
}

TEST(ResizeBand, NoBandWhenTheWindowCannotBeResizedOrAScrollBarMayLieUnderIt)
{
    struct Case {
        char const* what;
        shell::ResizeState state;
        std::optional<ResizeEdge> expected;
    };
    Case const cases[] = {
        { "a normal window", {}, ResizeEdge::SouthEast },
        { "maximised", { .maximized = true }, std::nullopt },
        { "full screen", { .fullscreen = true }, std::nullopt },
        { "not resizable", { .resizable = false }, std::nullopt },
        { "a scroll bar under the pointer", { .over_scrollbar = true }, std::nullopt },
        { "the page's hit test still to come", { .hit_test_pending = true }, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::resize_edge(1023, 649, 1024, 650, {}, c.state), c.expected) << c.what;
}

}
