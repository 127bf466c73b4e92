/*
 * Serves the cache commands: reading and writing JSON texts in the data folder's cache subfolder,
 * and answering the data folder's path. read_json and write_json both go through cache_file_path
 * and apply the same per-name limit from cache_file_limit_for. As a result, a text write_json
 * stores is never too large for read_json.
 */
#include "src/lib/commands/commands.h"

#include "src/lib/commands/file_io.h"
#include "commands/texts.h"
#include "src/lib/commands/plain_name.h"

#include <base/atomic_file.h>
#include <base/os_error.h>
#include <base/utf8.h>

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace velmora::commands {

namespace {

namespace fs = std::filesystem;

// Checks the name first, so a refused name creates nothing.
ErrorOr<fs::path> cache_file_path(std::string const& filename, ErrorOr<fs::path> const& data_dir)
{
    // The name check runs before the data folder is looked at, so a bad name gets the same error
    // whatever state the folder is in.
    if (auto plain = check_plain_name(filename); plain.is_error())
        return plain.error();
    if (data_dir.is_error())
        return base::Error::from(std::string(texts::no_data_folder) + data_dir.error_text());
    fs::path folder = data_dir.value() / "cache";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return base::Error::from(std::string(texts::no_cache_folder) + base::os_error_text(error.value()));
    return folder / filename;
}

}

std::size_t cache_file_limit_for(std::string_view filename)
{
    if (!filename.ends_with(".json"))
        return cache_file_limit;
    auto stem = filename.substr(0, filename.size() - 5);
    if (stem == "userinfo" || stem == "my_folders")
        return small_cache_file_limit;
    // Worked cases: home_12.json has the stem home_12, which is all digits after the prefix, so it
    // gets the small limit. home_.json (a stem of only five characters) and home_1a.json get the
    // normal limit. So does userinfo.json.bak, because it fails the .json test.
    if (stem.starts_with("home_") && stem.size() > 5 && stem.find_first_not_of("0123456789", 5) == std::string_view::npos)
        return small_cache_file_limit;
    return cache_file_limit;
}

ErrorOr<std::string> read_json(ReadJsonArgs const& args, ErrorOr<fs::path> const& data_dir)
{
    auto path = cache_file_path(args.filename, data_dir);
    if (path.is_error())
        return path.error();
    struct stat info;
    // stat follows symlinks, and any failure, not only a missing file, is answered as not found. A
    // name stat accepts but that is no regular file is refused later, inside read_whole_file.
    if (::stat(path.value().c_str(), &info) != 0)
        return base::Error::from(std::string(texts::file_not_found));
    auto content = read_whole_file(path.value(), FileKinds::RegularOnly, cache_file_limit_for(args.filename));
    if (content.is_error())
        return content.error();
    if (!base::is_valid_utf8(content.value()))
        return base::Error::from("stream did not contain valid UTF-8");
    return content.release_value();
}

ErrorOr<void> write_json(WriteJsonArgs const& args, ErrorOr<fs::path> const& data_dir)
{
    auto path = cache_file_path(args.filename, data_dir);
    if (path.is_error())
        return path.error();
    // A text the next read would refuse is not stored: the old file stays.
    auto limit = cache_file_limit_for(args.filename);
    if (args.data.size() > limit) {
        return base::Error::from(base::os_error_text(EFBIG) + ": " + args.filename + " may hold " + std::to_string(limit)
            + " bytes, the text has " + std::to_string(args.data.size()));
    }
    return base::write_file_atomically(path.value(), args.data);
}

ErrorOr<std::string> get_appdata_dir(ErrorOr<fs::path> const& data_dir)
{
    if (data_dir.is_error())
        return base::Error::from(std::string(texts::no_data_folder_name) + data_dir.error_text());
    // Only reports the path and creates nothing. Bytes that are not UTF-8 are replaced, so the
    // answer is valid text.
    return base::to_valid_utf8(data_dir.value().native());
}

}
