#pragma once

// A window without a frame has nothing for the pointer to resize it by: a thin
// band inside its edges stands in for the frame. The band gives way to what
// the page shows there when that takes presses itself (a scroll bar).

#include <optional>

namespace shell {

// The eight ways to resize, in GdkWindowEdge's order.
enum class ResizeEdge {
    NorthWest,
    North,
    NorthEast,
    West,
    East,
    SouthWest,
    South,
    SouthEast,
};

struct ResizeBand {
    double band { 5 };    // how far in from an edge the band reaches
    double corner { 16 }; // how far along an edge a corner reaches
};

struct ResizeState {
    bool resizable { true };
    bool maximized { false };
    bool fullscreen { false };
    bool over_scrollbar { false }; // the page's own hit test says so
    // The pointer came into the window and the page has not yet said what
    // lies under it: it may be a scroll bar.
    bool hit_test_pending { false };
};

// Any thread. The edge a press at (x, y) would resize from, in a window of
// width x height; none inside the band's inner edge, outside the window, or
// whenever the window cannot be resized by hand now.
inline std::optional<ResizeEdge> resize_edge(double x, double y, double width, double height, ResizeBand band, ResizeState state)
{
    if (!state.resizable || state.maximized || state.fullscreen || state.over_scrollbar || state.hit_test_pending)
        return std::nullopt;
    if (x < 0 || y < 0 || x >= width || y >= height)
        return std::nullopt;
    bool const left = x < band.band;
    bool const right = x >= width - band.band;
    bool const top = y < band.band;
    bool const bottom = y >= height - band.band;
    if (!left && !right && !top && !bottom)
        return std::nullopt;
    // Near a corner either edge's band resizes both ways, so a corner is not
    // a target of a few pixels.
    bool const near_left = x < band.corner;
    bool const near_right = x >= width - band.corner;
    bool const near_top = y < band.corner;
    bool const near_bottom = y >= height - band.corner;
    if ((top && near_left) || (left && near_top))
        return ResizeEdge::NorthWest;
    if ((top && near_right) || (right && near_top))
        return ResizeEdge::NorthEast;
    if ((bottom && near_left) || (left && near_bottom))
        return ResizeEdge::SouthWest;
    if ((bottom && near_right) || (right && near_bottom))
        return ResizeEdge::SouthEast;
    if (top)
        return ResizeEdge::North;
    if (bottom)
        return ResizeEdge::South;
    return left ? ResizeEdge::West : ResizeEdge::East;
}

}
