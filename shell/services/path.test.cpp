/*
 * Checks the path service's two free functions against tables of cases. base_directory is tried
 * for each folder name, including the temporary folder as TMPDIR sets it, and path_operation for
 * each operation's answer or error text. ScopedTmpdir changes the process environment for one case
 * only, so cases run one after another and leave TMPDIR as they found it. Each case is traced with
 * its input, so a failing row names itself.
 */
#include <shell/services/path.h>
#include <testing/temporary_folder.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

// Sets TMPDIR for one case and puts the old value back.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(std::string const& value)
    {
        // The string getenv returns may be overwritten by the next setenv, so the old value is
        // copied before TMPDIR is replaced.
        if (char const* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~ScopedTmpdir()
    {
        // Without an old value the variable is removed rather than set to empty, so the
        // environment ends as it began.
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_old;
};

TEST(PathBaseDirectory, NamesAndTheTemporaryFolder)
{
    test_support::TemporaryFolder folder("velmora-path");
    // A regular file: pointing TMPDIR at it leaves the temporary folder impossible to tell, and
    // the call must answer with the system's error text.
    auto not_a_folder = folder.path() / "file";
    std::ofstream(not_a_folder) << "x";
    // The three folders differ, so each answer shows which one a name reads: AppConfig and AppData
    // give the first, AppLocalData the second, AppCache the third.
    shell::AppFolders folders { "/d", "/s", "/c" };

    struct Case {
        nlohmann::json name;
        std::string tmpdir;
        std::string expected; // the folder, or the error text
        bool error;
    };
    Case const cases[] = {
        { "AppConfig", "", "/d", false },
        { "AppData", "", "/d", false },
        { "AppLocalData", "", "/s", false },
        { "AppCache", "", "/c", false },
        { "Desktop", "", "unknown base directory", true },
        { 3, "", "unknown base directory", true },
        { "Temp", folder.string(), folder.string(), false },
        // A bad TMPDIR is the call's answer; it once threw out of the call.
        { "Temp", not_a_folder.string(), "Not a directory (os error 20)", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name.dump() + " TMPDIR=" + c.tmpdir);
        // An empty tmpdir leaves TMPDIR untouched; the optional's destructor restores the old
        // value at the end of each iteration, before the next case sets its own.
        std::optional<ScopedTmpdir> tmpdir;
        if (!c.tmpdir.empty())
            tmpdir.emplace(c.tmpdir);
        auto directory = shell::base_directory(c.name, folders);
        // ASSERT stops the case before value() or error_text() is read from the wrong side of the
        // answer.
        ASSERT_EQ(directory.is_error(), c.error);
        EXPECT_EQ(c.error ? directory.error_text() : directory.value().string(), c.expected);
    }
}

TEST(PathOperation, AnswersAndErrors)
{
    shell::AppFolders folders { "/d", "/s", "/c" };
    using nlohmann::json;
    struct Case {
        char const* operation;
        json args;
        json expected; // the answer, or the error text when `error`
        bool error;
    };
    Case const cases[] = {
        { "join", { { "paths", { "/a", "b/../c", "d" } } }, "/a/c/d", false },
        { "join", json::object(), "invalid args `paths` for command `join`: command join missing required key paths", true },
        { "normalize", { { "path", "/a/./b//c/.." } }, "/a/b/", false },
        { "basename", { { "path", "/a/b.mp4" }, { "ext", ".mp4" } }, "b", false },
        // An extension that is the whole name stays.
        { "basename", { { "path", "/a/.mp4" }, { "ext", ".mp4" } }, ".mp4", false },
        { "dirname", { { "path", "/a/b/c" } }, "/a/b", false },
        { "extname", { { "path", "/a/b.tar.gz" } }, "gz", false },
        { "extname", { { "path", "/a/b" } }, "", false },
        { "is_absolute", { { "path", "a/b" } }, false, false },
        { "resolve_directory", { { "directory", "AppCache" }, { "path", "x/../y" } }, "/c/y", false },
        { "resolve_directory", { { "directory", "Desktop" } }, "unknown base directory", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.args.dump());
        auto answer = shell::path_operation(c.operation, c.args, folders);
        // Every listed operation is one the service knows, so nullopt here would mean the name was
        // not matched at all.
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(answer->is_error(), c.error);
        if (c.error)
            EXPECT_EQ(answer->error_text(), c.expected.get<std::string>());
        else
            EXPECT_EQ(answer->value(), c.expected);
    }
    // Names the service does not know are another service's to answer.
    EXPECT_FALSE(shell::path_operation("JOIN", json::object(), folders).has_value());
    // Names match exactly, as upper-case JOIN shows, and an unlisted one such as "sep" gives
    // nullopt rather than an error.
    EXPECT_FALSE(shell::path_operation("sep", json::object(), folders).has_value());
}
}
