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
        if (char const* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~ScopedTmpdir()
    {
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
    auto not_a_folder = folder.path() / "file";
    std::ofstream(not_a_folder) << "x";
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
        std::optional<ScopedTmpdir> tmpdir;
        if (!c.tmpdir.empty())
            tmpdir.emplace(c.tmpdir);
        auto directory = shell::base_directory(c.name, folders);
        ASSERT_EQ(directory.is_error(), c.error);
        EXPECT_EQ(c.error ? directory.error_text() : directory.value().string(), c.expected);
    }
}

}
