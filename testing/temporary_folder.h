#pragma once

// Test support shared by both layers' tests: a folder of the test's own.

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// A fresh folder named `<name>-XXXXXX` under `under` ($TMPDIR, else /tmp),
// removed with everything in it at the end, read-only folders included.
// Throws when no folder can be made: the test cannot run without it.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view name = "velmora-test", std::filesystem::path const& under = std::filesystem::temp_directory_path());
    ~TemporaryFolder();
    TemporaryFolder(TemporaryFolder const&) = delete;
    TemporaryFolder& operator=(TemporaryFolder const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    // The same, for callers that build socket paths as text.
    std::string const& string() const { return m_text; }

private:
    std::filesystem::path m_path;
    std::string m_text;
};

}
