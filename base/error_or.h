#pragma once

// Errors as values: a result is either a value or the exact error text that
// reaches the caller (usually the page, as a promise rejection).

#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
    std::string message;

    static Error from(std::string text) { return Error { std::move(text) }; }
    // The system's text for an errno value: "Broken pipe (os error 32)".
    static Error from_os_error(int error_number);
};

template<typename T>
class [[nodiscard]] ErrorOr {
public:
    ErrorOr(T value)
        : m_value(std::in_place_index<0>, std::move(value))
    {
    }
    ErrorOr(Error error)
        : m_value(std::in_place_index<1>, std::move(error))
    {
    }

    bool is_error() const { return m_value.index() == 1; }
    explicit operator bool() const { return !is_error(); }

    T& value() & { return std::get<0>(m_value); }
    T const& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    T release_value() { return std::get<0>(std::move(m_value)); }

    Error const& error() const { return std::get<1>(m_value); }
    std::string const& error_text() const { return std::get<1>(m_value).message; }

private:
    std::variant<T, Error> m_value;
};

template<>
class [[nodiscard]] ErrorOr<void> {
public:
    ErrorOr() = default;
    ErrorOr(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool is_error() const { return m_failed; }
    explicit operator bool() const { return !m_failed; }
    // Lets TRY take a step that answers nothing.
    void release_value() { }
    Error const& error() const { return m_error; }
    std::string const& error_text() const { return m_error.message; }

private:
    Error m_error;
    bool m_failed { false };
};

}

// The vocabulary types of both layers, named unqualified in each.
using base::Error;
using base::ErrorOr;

// Early return of an error; otherwise the expression's value:
//     auto folder = TRY(make_folder(root));
// A statement expression (GCC and Clang), so it reads as a value.
#define TRY(expression)                              \
    ({                                               \
        auto _base_result = (expression);            \
        if (_base_result.is_error())                 \
            return _base_result.error();             \
        _base_result.release_value();                \
    })
