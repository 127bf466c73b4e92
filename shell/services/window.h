#pragma once

#include <base/error_or.h>
#include <base/name_table.h>
#include <shell/service.h>

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// One call of a window operation as its handler sees it: the window exists.
struct WindowCall;

struct WindowOperation {
    static constexpr std::string_view what = "window operation";
    std::string_view name;
    // Main thread. The answer, or the text the call is rejected with.
    ErrorOr<nlohmann::json> (*handler)(WindowCall const&);
};

using WindowOperationTable = base::NameTable<WindowOperation>;

// Any thread. The window operation named exactly `name`, or null.
WindowOperation const* find_window_operation(std::string_view name);

// The one window: its state, size and place, and the page's moves of it.
// Main thread, during the start: makes the table of operations.
std::unique_ptr<Service> make_window_service();

}
