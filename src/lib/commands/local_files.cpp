/*
 * Implements the commands that read, delete and sweep local files. A read goes through
 * read_whole_file in regular-only mode, capped at local_file_limit. Each deletion resolves the
 * path's parent with realpath and requires it to lie inside the resolved data folder. It then
 * stats and unlinks the last name relative to a descriptor of that parent, so a link is judged by
 * its target but only the link is removed. The sweep removes leftover temporaries with the write
 * or download prefix from the data folder and its direct subfolders.
 */
#include "src/lib/commands/commands.h"

#include "src/lib/commands/file_io.h"

#include <base/atomic_file.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::commands {

namespace fs = std::filesystem;

ErrorOr<std::vector<std::uint8_t>> read_local_file(ReadLocalFileArgs const& args)
{
    auto content = read_whole_file(args.path, FileKinds::RegularOnly, local_file_limit);
    if (content.is_error())
        return content.error();
    auto const& text = content.value();
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

namespace {

// The path with every link and ".." resolved, if it exists.
std::optional<std::string> real_path(std::string const& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

// A path is within a folder if it equals the folder or starts with the folder plus "/". The slash
// means "/data2" is not within "/data", and a folder already ending in "/" is used as is.
bool is_within(std::string const& path, std::string const& folder)
{
    if (path == folder)
        return true;
    std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    return path.starts_with(prefix);
}

void delete_one(std::string const& path, std::string const& data_folder)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return;
    fs::path given(path);
    std::string name = given.filename().native();
    // "", "." and ".." name folders, never files.
    if (name.empty() || name == "." || name == "..")
        return;
    // An empty parent means the name is relative to the working folder, so "." is resolved in its
    // place.
    fs::path parent = given.parent_path();
    auto real_parent = real_path(parent.empty() ? std::string(".") : parent.native());
    if (!real_parent || !is_within(*real_parent, data_folder))
        return;

    int folder_fd = ::open(real_parent->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0)
        return;
    struct stat info;
    bool deletable = false;
    // AT_SYMLINK_NOFOLLOW reports the entry itself, so a link shows up as a link rather than as
    // its target.
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(info.st_mode)) {
            deletable = true;
        } else if (S_ISLNK(info.st_mode)) {
            // A link counts by its target, which must be a file in the data
            // folder too; unlinking removes the link, never the target.
            auto target = real_path(*real_parent + "/" + name);
            struct stat target_info;
            deletable = target && is_within(*target, data_folder)
                && ::stat(target->c_str(), &target_info) == 0 && S_ISREG(target_info.st_mode);
        }
    }
    if (deletable)
        ::unlinkat(folder_fd, name.c_str(), 0);
    ::close(folder_fd);
}

}

// The data folder is resolved once, so every parent is compared with its real form. A listed path
// that does not qualify is skipped silently, and the remaining paths are still tried in list
// order.
void delete_files_async(DeleteFilesArgs const& args, ErrorOr<fs::path> const& data_dir)
{
    if (data_dir.is_error())
        return;
    // A data folder that does not exist holds nothing to delete.
    auto data_folder = real_path(data_dir.value().native());
    if (!data_folder)
        return;
    for (auto const& path : args.paths)
        delete_one(path, *data_folder);
}

void remove_left_behind_files(fs::path const& data_dir)
{
    auto sweep = [](fs::path const& folder) {
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        // The error_code overloads end the loop at the first failing step instead of throwing.
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            auto name = entries->path().filename().native();
            if (!name.starts_with(base::write_temporary_prefix) && !name.starts_with(download_temporary_prefix))
                continue;
            // Only files this program makes: never a folder or a link's target.
            std::error_code kind_error;
            // is_regular_file follows links, so it is the is_symlink test that keeps a link to a
            // file from being unlinked.
            if (entries->is_regular_file(kind_error) && !entries->is_symlink(kind_error))
                ::unlink(entries->path().c_str());
        }
    };
    sweep(data_dir);
    std::error_code error;
    fs::directory_iterator folders(data_dir, error);
    // The sweep goes one level deep only: folders inside subfolders are not swept, and a link to a
    // folder is skipped.
    for (; !error && folders != fs::directory_iterator(); folders.increment(error)) {
        std::error_code kind_error;
        if (folders->is_directory(kind_error) && !folders->is_symlink(kind_error))
            sweep(folders->path());
    }
}

}
