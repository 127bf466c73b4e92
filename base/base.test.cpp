/*
 * Unit tests for the small base helpers: splitting service command names, the text of system
 * errors, TRY's early return through ErrorOr, and open_regular_file's refusal of anything but a
 * regular file. Each table-driven test loops over its cases and tags every failure with the input,
 * so a broken case names itself.
 */
#include <base/error_or.h>
#include <base/os_error.h>
#include <base/regular_file.h>
#include <base/service_command.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ServiceCommand, SplitsTheServiceFromTheOperation)
{
    struct Case {
        std::string_view command;
        bool service_call;
        std::string_view service;
        std::string_view operation;
    };
    // The prefix match is case-sensitive and only the first '|' splits, so "plugin:a|b|c" gives
    // service "a" and operation "b|c"; an empty service still counts as a service call.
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
    // The expected strings depend on the platform's message texts and errno numbering.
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
    // "x2" stops at the first TRY with the digit error; "43" passes both digits and stops at
    // must_be_even, so 43 is never returned.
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

// Each open answers at once: a FIFO with nobody at its other end would hold
// a plain open (or read) until a stranger opens it.
TEST(RegularFile, OnlyARegularFileIsOpened)
{
    // mkdtemp replaces the six X's in place, giving a fresh folder for this run.
    char pattern[] = "/tmp/velmora-regular-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string folder = pattern;
    std::string file = folder + "/file";
    std::string fifo = folder + "/fifo";
    ASSERT_EQ(::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        int flags;
        int error; // 0: opened
    };
    // A FIFO opened for reading opens at once without blocking and is then refused as EINVAL. One
    // opened for writing with no reader fails inside open itself with ENXIO. /dev/null is a
    // device, so it also gives EINVAL.
    Case const cases[] = {
        { file, O_RDONLY, 0 },
        { file, O_WRONLY | O_APPEND, 0 },
        { folder + "/new", O_WRONLY | O_CREAT, 0 },
        { fifo, O_RDONLY, EINVAL },
        { fifo, O_WRONLY | O_APPEND, ENXIO }, // nobody reads it
        { fifo, O_WRONLY | O_CREAT | O_APPEND, ENXIO },
        { "/dev/null", O_RDONLY, EINVAL },
        { folder, O_RDONLY, EISDIR },
        { folder + "/missing", O_RDONLY, ENOENT },
    };
    for (auto const& c : cases) {
        // Cleared each round, so the checks and messages reflect only this call.
        errno = 0;
        int fd = base::open_regular_file(c.path.c_str(), c.flags, 0600);
        if (c.error == 0) {
            EXPECT_GE(fd, 0) << c.path << ": " << base::os_error_text(errno);
            // O_CLOEXEC comes from open_regular_file itself, not from the case's flags.
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.path;
        } else {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_EQ(errno, c.error) << c.path;
        }
        if (fd >= 0)
            ::close(fd);
    }
    // With a reader at the other end, a FIFO still opens for writing and is refused as not a file.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(base::open_regular_file(fifo.c_str(), O_WRONLY | O_APPEND), -1);
    EXPECT_EQ(errno, EINVAL);
    ::close(reader);
    std::filesystem::remove_all(folder);
}

}
