/*
 * Tests the native command table in two ways. A table built from hand-made rows must refuse a
 * repeated name with an exact message. The program's own table, reached through
 * find_native_command, must give each known command its place to run and return no match for any
 * near miss.
 */
#include "src/program/native_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

using velmora::NativeCall;
using velmora::NativeCommandTable;
using velmora::Runs;

// Body for every made-up row; the first test only builds tables, so it is never called.
void nothing(NativeCall const&) { }

TEST(NativeCommandTable, RefusesANameGivenTwice)
{
    struct Case {
        std::vector<std::string_view> names;
        char const* error; // null: built
    };
    // An empty table and distinct names both build; the expected text names the repeated name,
    // e.g. in a, b, c, b it is `b`.
    Case const cases[] = {
        { {}, nullptr },
        { { "read_json", "write_json" }, nullptr },
        { { "read_json", "read_json" }, "native command `read_json` is in the table twice" },
        { { "a", "b", "c", "b" }, "native command `b` is in the table twice" },
    };
    for (auto const& c : cases) {
        std::vector<velmora::NativeCommand> rows;
        for (auto name : c.names)
            rows.push_back({ name, Runs::Main, nothing });
        auto table = NativeCommandTable::make(std::move(rows));
        if (!c.error) {
            EXPECT_FALSE(table.is_error()) << table.error_text();
            continue;
        }
        ASSERT_TRUE(table.is_error()) << c.error;
        EXPECT_EQ(table.error_text(), c.error);
    }
}

// Where each command runs is part of what it does: a file read on the main
// thread holds the window, a download on the blocking pool holds the disks.
TEST(NativeCommandTable, EachCommandRunsWhereItMust)
{
    struct Case {
        char const* name;
        std::optional<Runs> runs; // none: not a native command
    };
    // Names that differ by case, by a trailing space, by being a prefix, or by being a
    // plugin-style path must all miss, since lookup takes the exact name only.
    Case const cases[] = {
        { "read_json", Runs::FileLane },
        { "write_json", Runs::FileLane },
        { "get_appdata_dir", Runs::Main },
        { "update_rich_presence", Runs::Main },
        { "read_local_file", Runs::Blocking },
        { "delete_files_async", Runs::Blocking },
        { "download_file_from_url", Runs::Transfer },
        // Only the exact name.
        { "", std::nullopt },
        { "READ_JSON", std::nullopt },
        { "read_json ", std::nullopt },
        { "read", std::nullopt },
        { "plugin:fs|read_file", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const* command = velmora::find_native_command(c.name);
        if (!c.runs) {
            EXPECT_EQ(command, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(command, nullptr) << c.name;
        // The row found must carry the very name asked for, not merely some row.
        EXPECT_EQ(command->name, c.name);
        EXPECT_EQ(command->runs, *c.runs) << c.name;
        EXPECT_NE(command->handler, nullptr) << c.name;
    }
}

}
