/*
 * Makes a uniquely named folder with mkdtemp, which fills in the XXXXXX in place. The destructor
 * removes the folder and everything in it, ignoring any error.
 */
#include <testing/temporary_folder.h>

#include <cstdlib>
#include <stdexcept>

namespace test_support {

TemporaryFolder::TemporaryFolder(std::string_view name, std::filesystem::path const& under)
{
    auto pattern = (under / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    m_text = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    // Tests may leave read-only folders behind; open them up before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored); it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_symlink(ignored) && it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

}
