/*
 * Makes a uniquely named folder under the system's temporary folder and removes it, with
 * everything in it, on destruction. When mkdtemp fails, the path stays empty and nothing is
 * removed.
 */
#pragma once

// A temporary folder for one test, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::single_instance::test_support {

class TestFolder {
public:
    TestFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-si-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made)
            m_path = made;
    }
    ~TestFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TestFolder(TestFolder const&) = delete;
    TestFolder& operator=(TestFolder const&) = delete;

    std::string const& path() const { return m_path; }

private:
    std::string m_path;
};

}
