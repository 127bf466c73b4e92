/*
 * Tests the window operation table: building it from rows that repeat a name must fail with a text
 * naming that name, and lookup must find each operation the page calls by its exact name, each
 * with a handler.
 */
#include <shell/services/window.h>

#include <gtest/gtest.h>

namespace {

using shell::WindowOperation;
using shell::WindowOperationTable;

TEST(WindowOperationTable, RefusesANameGivenTwice)
{
    // The third row repeats the first, so make must give an error instead of a table; null
    // handlers suffice since none is called.
    auto table = WindowOperationTable::make({ { "close", nullptr }, { "minimize", nullptr }, { "close", nullptr } });
    ASSERT_TRUE(table.is_error());
    EXPECT_EQ(table.error_text(), "window operation `close` is in the table twice");
}

// The page calls these by name; a name lost from the table answers "not found".
TEST(WindowOperationTable, FindsEveryOperationByItsExactName)
{
    char const* const operations[] = {
        "close", "minimize", "toggle_maximize", "internal_toggle_maximize", "unmaximize",
        "set_fullscreen", "set_see_through", "start_dragging",
        "is_maximized", "is_fullscreen", "is_minimized", "is_visible", "is_focused", "is_decorated",
        "is_resizable", "is_maximizable", "is_minimizable", "is_enabled", "is_closable", "is_always_on_top",
        "inner_size", "outer_size", "inner_position", "outer_position", "scale_factor", "title", "theme",
        "get_all_windows", "cursor_position"
    };
    for (auto const* name : operations) {
        auto const* row = shell::find_window_operation(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->name, name);
        EXPECT_NE(row->handler, nullptr) << name;
    }
    // A change of case, a trailing space, an absent name and a joined form must all miss, because
    // lookup is exact.
    for (auto const* name : { "", "CLOSE", "close ", "maximize", "window|close", "set_title" })
        EXPECT_EQ(shell::find_window_operation(name), nullptr) << name;
}

}
