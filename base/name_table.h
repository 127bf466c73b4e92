#pragma once

// Rows looked up by their exact name. A row type says what it is in
// `Row::what`, for the error of a name given twice.

#include <base/error_or.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

template<typename Row>
class NameTable {
public:
    // Any thread. Refuses a name given twice.
    static ErrorOr<NameTable> make(std::vector<Row> rows)
    {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (rows[j].name == rows[i].name)
                    return Error::from(std::string(Row::what) + " `" + std::string(rows[i].name) + "` is in the table twice");
            }
        }
        return NameTable(std::move(rows));
    }

    // Any thread. The row named exactly `name`, or null.
    Row const* find(std::string_view name) const
    {
        for (auto const& row : m_rows) {
            if (row.name == name)
                return &row;
        }
        return nullptr;
    }

private:
    explicit NameTable(std::vector<Row> rows)
        : m_rows(std::move(rows))
    {
    }

    std::vector<Row> m_rows;
};

}
