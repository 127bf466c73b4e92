#pragma once

// The program's own native commands: argument decoding and the bodies of the
// file, cache and download commands. Every function here is blocking and
// keeps no state; any thread may call any of them, at the same time.

#include <base/error_or.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::commands {

using base::ErrorOr;

// What the bridge hands over for one call: named arguments as a JSON object,
// or a raw byte body (which carries no named arguments at all).
enum class PayloadKind {
    Json,
    Bytes,
};

struct Payload {
    PayloadKind kind { PayloadKind::Json };
    nlohmann::json args = nlohmann::json::object();
};

// The shell's argument errors, word for word:
// "invalid args `key` for command `command`: <reason>".
ErrorOr<std::string> take_string(Payload const&, std::string_view command, std::string_view key);
ErrorOr<std::vector<std::string>> take_string_list(Payload const&, std::string_view command, std::string_view key);

struct ReadJsonArgs {
    std::string filename;
};
struct WriteJsonArgs {
    std::string filename;
    std::string data;
};
struct RichPresenceArgs {
    std::string details;
    std::string state_text;
    std::string large_image;
};
struct ReadLocalFileArgs {
    std::string path;
};
struct DeleteFilesArgs {
    std::vector<std::string> paths;
};
struct DownloadArgs {
    std::string relative_path;
    std::string filename;
    std::string url;
};

// Keys are taken in the command's fixed order; the first failure is answered.
ErrorOr<ReadJsonArgs> decode_read_json(Payload const&);
ErrorOr<WriteJsonArgs> decode_write_json(Payload const&);
ErrorOr<RichPresenceArgs> decode_update_rich_presence(Payload const&);
ErrorOr<ReadLocalFileArgs> decode_read_local_file(Payload const&);
ErrorOr<DeleteFilesArgs> decode_delete_files_async(Payload const&);
ErrorOr<DownloadArgs> decode_download_file_from_url(Payload const&);

// The data folder as the shell resolves it, or why it could not be.
using DataFolder = ErrorOr<std::filesystem::path>;

// Removes the temporary files that a killed write or download left in the
// data folder and its direct subfolders. Only the first instance may call it:
// a running instance's files are in flight.
void remove_left_behind_files(std::filesystem::path const& data_dir);

// The largest cache file `read_json` answers and `write_json` stores; a
// longer file is refused unread with the system's text for EFBIG, as the page
// treats a broken file, and a longer text is not written, so the file keeps
// what it held. Reading costs the window about 0.1 s a MiB here (the answer
// crosses into the web process), so 16 MiB keep one read near a second and a
// half. The page's own files stay far below it: a title record is about
// 3.4 KiB (some 4,900 fit) and a download record about 300 bytes (some 55,000
// segments, more video than a disk holds).
inline constexpr std::size_t cache_file_limit = 16 * 1024 * 1024;
// Files that hold one record or one answer of the platform ("userinfo.json",
// "my_folders.json", "home_<n>.json"; a home block is about 50 KiB) get
// 1 MiB. The front end's limits (`jsonFiles.ts`) agree: it counts UTF-16
// units, never more than the bytes counted here.
inline constexpr std::size_t small_cache_file_limit = 1024 * 1024;

// The limit of the cache file `filename`.
std::size_t cache_file_limit_for(std::string_view filename);

// Each body takes the outcome of resolving the data folder, so that a name is
// refused before a resolution failure is reported, as the callers expect.
ErrorOr<std::string> read_json(ReadJsonArgs const&, ErrorOr<std::filesystem::path> const& data_dir);
ErrorOr<void> write_json(WriteJsonArgs const&, ErrorOr<std::filesystem::path> const& data_dir);
ErrorOr<std::string> get_appdata_dir(ErrorOr<std::filesystem::path> const& data_dir);

// The largest file `read_local_file` answers. Its answer is a JSON list of
// numbers, about four characters a byte, so this keeps the answer near the
// size of the largest cache file.
inline constexpr std::size_t local_file_limit = 4 * 1024 * 1024;

// Regular files only, opened without blocking (a FIFO or a device never holds
// the task), up to `local_file_limit`.
ErrorOr<std::vector<std::uint8_t>> read_local_file(ReadLocalFileArgs const&);
// Deletes only regular files inside the data folder; never fails.
void delete_files_async(DeleteFilesArgs const&, ErrorOr<std::filesystem::path> const& data_dir);
// The stored body's size in mebibytes.
ErrorOr<double> download_file_from_url(DownloadArgs const&, ErrorOr<std::filesystem::path> const& data_dir);

}
