#include <base/error_or.h>
#include <base/os_error.h>
#include <base/service_command.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ServiceCommand, SplitsTheServiceFromTheOperation)
{
    struct Case {
        std::string_view command;
        bool service_call;
        std::string_view service;
        std::string_view operation;
    };
    Case const cases[] = {
        { "plugin:fs|read_file", true, "fs", "read_file" },
        { "plugin:deep-link|get_current", true, "deep-link", "get_current" },
        { "plugin:a|b|c", true, "a", "b|c" },
        { "plugin:fs", true, "fs", "" },
        { "plugin:|x", true, "", "x" },
        { "read_json", false, "", "" },
        { "Plugin:fs|read_file", false, "", "" },
        { "plugin", false, "", "" },
        { "", false, "", "" },
    };
    for (auto const& c : cases) {
        auto parsed = base::parse_service_command(c.command);
        ASSERT_EQ(parsed.has_value(), c.service_call) << c.command;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->service, c.service) << c.command;
        EXPECT_EQ(parsed->operation, c.operation) << c.command;
    }
}

TEST(OsError, TheSystemMessageThenTheNumber)
{
    EXPECT_EQ(base::os_error_text(EPIPE), "Broken pipe (os error 32)");
    EXPECT_EQ(base::os_error_text(EISDIR), "Is a directory (os error 21)");
    EXPECT_EQ(Error::from_os_error(EAGAIN).message, "Resource temporarily unavailable (os error 11)");
}

ErrorOr<int> digit(char c)
{
    if (c < '0' || c > '9')
        return Error::from(std::string("not a digit: ") + c);
    return c - '0';
}

ErrorOr<void> must_be_even(int value)
{
    if (value % 2)
        return Error::from("odd");
    return {};
}

// TRY as a value, and as a step that answers nothing.
ErrorOr<int> even_number(std::string_view text)
{
    int tens = TRY(digit(text[0]));
    int ones = TRY(digit(text[1]));
    TRY(must_be_even(ones));
    return tens * 10 + ones;
}

TEST(ErrorOr, TryReturnsTheFirstError)
{
    EXPECT_EQ(even_number("42").value(), 42);
    EXPECT_EQ(even_number("x2").error_text(), "not a digit: x");
    EXPECT_EQ(even_number("4y").error_text(), "not a digit: y");
    EXPECT_EQ(even_number("43").error_text(), "odd");
}

}
