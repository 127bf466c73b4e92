/*
 * Serves the page's file calls, turning each one into a checked path and then doing the work. A
 * byte call's path comes from a percent-encoded header, and any other call's from its args. The
 * path is resolved against an app folder or taken as absolute, then held to the permission scopes
 * with its links followed. After that, run_blocking moves the work off the calling thread, where
 * perform answers the call. rename and copy_file resolve two paths and the rest resolve one. An
 * operation outside the known list returns false and is left to another service.
 */
#include <base/atomic_file.h>
#include <base/bounded_json.h>
#include <base/os_error.h>
#include <base/regular_file.h>
#include <shell/app.h>
#include <shell/services/fs.h>
#include <shell/tasks.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace fs = std::filesystem;

ErrorOr<std::string> decode_path_header(std::string_view header, std::string_view command)
{
    // A string_view need not end in a NUL, so the text is copied to get a terminated c_str().
    std::string text(header);
    // GLib refuses a "%" without two hex digits and an escaped NUL; a raw NUL
    // would end the C string early, so it is looked for first.
    g_autofree char* decoded = text.find('\0') == std::string::npos ? g_uri_unescape_string(text.c_str(), nullptr) : nullptr;
    // A null result covers both GLib refusing the text and the embedded-NUL case, and both give
    // the same message.
    if (!decoded)
        return Error::from("invalid args `path` for command `" + std::string(command) + "`: the path header is not a percent-encoded text");
    return std::string(decoded);
}

std::optional<fs::path> resolve_fs_path(std::string const& path, std::string const& base_dir,
    fs::path const& app_data, fs::path const& app_local_data, fs::path const& app_cache)
{
    // An embedded NUL would cut the path short at the system call, so it is refused like an empty
    // path.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path given(path);
    // With no base folder only an absolute path is taken: "/d/wallpaper" is kept as it is, and
    // "wallpaper" is refused.
    if (base_dir.empty())
        return given.is_absolute() ? std::optional(given) : std::nullopt;
    fs::path base;
    if (base_dir == "AppConfig" || base_dir == "AppData")
        base = app_data;
    else if (base_dir == "AppLocalData")
        base = app_local_data;
    else if (base_dir == "AppCache")
        base = app_cache;
    else
        return std::nullopt;
    if (given.is_absolute())
        return std::nullopt;
    // Any ".." part is refused, even one that would stay inside such as "a/../b". This leaves
    // lexically_normal only "." parts and doubled separators to tidy.
    for (auto const& part : given) {
        if (part == "..")
            return std::nullopt;
    }
    // For example, "cache/animes.json" under "/d" gives "/d/cache/animes.json".
    return (base / given).lexically_normal();
}

bool fs_path_in_scope(ResolvedScopes const& scopes, fs::path const& path, fs::path const& app_data)
{
    // The path is checked first as named, against app_data as given.
    if (!path_in_scope(scopes, path, app_data))
        return false;
    // The operations follow links, so where a link leads must be in scope too.
    std::error_code error;
    // weakly_canonical resolves links in the part that exists and keeps the missing tail as it is
    // written.
    fs::path real = fs::weakly_canonical(path, error);
    // A dangling link is not followed by weakly_canonical, but writing
    // through it creates its target.
    for (int hops = 0; !error; ++hops) {
        std::error_code missing; // a path that does not exist yet is fine
        // symlink_status on a missing path reports it as not found, not as a link, so the walk
        // stops there.
        if (!fs::is_symlink(fs::symlink_status(real, missing)))
            break;
        if (hops == 40)
            return false;
        fs::path next = fs::read_symlink(real, error);
        if (!error)
            real = fs::weakly_canonical(real.parent_path() / next, error);
    }
    if (error)
        return false;
    // app_data is resolved too, so a data folder reached through a link still contains the real
    // paths inside it.
    fs::path real_base = fs::weakly_canonical(app_data, error);
    // Both checks must pass: the path as named and the place it really leads.
    return !error && path_in_scope(scopes, real, real_base);
}

namespace {

// Reads a whole regular file; the error is the system's text.
ErrorOr<Bytes> read_whole(fs::path const& path)
{
    int fd = base::open_regular_file(path.c_str(), O_RDONLY);
    // errno is read at once, before any later call can change it.
    if (fd < 0)
        return Error::from("failed to open file at path: " + path.string() + " with error: " + base::os_error_text(errno));
    // Read straight into the answer's buffer; the size is a hint, as the
    // file may change while it is read.
    Bytes bytes;
    struct stat info {};
    // If fstat fails or reports no size, the file simply gives no size hint.
    size_t expected = fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
    // Adding 64 KiB of spare room lets a file that does not grow be read without resizing. A
    // 10-byte file gets a 65546-byte buffer: the first read fills 10 bytes and the next returns 0.
    bytes.resize(expected + (1 << 16));
    size_t filled = 0;
    for (;;) {
        // Doubling when the buffer is full keeps a growing file to few resizes.
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        // A read cut short by a signal is retried and counts as no failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            int error = errno;
            ::close(fd);
            return Error::from("failed to read file at path: " + path.string() + " with error: " + base::os_error_text(error));
        }
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
    }
    ::close(fd);
    // Trims the spare room, leaving exactly the bytes read.
    bytes.resize(filled);
    return bytes;
}
}

ErrorOr<void> write_fs_file(fs::path const& path, Bytes const& bytes, WriteMode mode)
{
    // Builds "failed to <step> file at path: <path> with error: <reason>", the text the tests
    // match word for word.
    auto fail = [&](char const* what, std::string const& error) {
        return Error::from(std::string("failed to ") + what + " file at path: " + path.string() + " with error: " + error);
    };
    // A view over the bytes: nothing is copied before writing.
    std::string_view data(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    if (mode == WriteMode::Append) {
        // Append opens or creates the file itself, with mode 0644 before the umask, and adds at
        // the end with no temporary file.
        int fd = base::open_regular_file(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return fail("open", base::os_error_text(errno));
        auto written = base::write_all(fd, data);
        ::close(fd);
        if (written.is_error())
            return fail("write", written.error_text());
        return {};
    }
    // A name of its own per write: writes to one path run side by side on the pool.
    auto temporary = base::create_temporary_file(path.parent_path(), base::write_temporary_prefix, path);
    if (temporary.is_error())
        return fail("open", temporary.error_text());
    // A missing parent folder fails at the open step, and a target that is a folder fails at the
    // write step.
    if (auto written = base::replace_with_temporary_file(temporary.release_value(), path, data); written.is_error())
        return fail("write", written.error_text());
    return {};
}

namespace {

nlohmann::json stat_json(struct stat const& info)
{
    // Seconds and nanoseconds become milliseconds as a double: 2 s plus 500000000 ns gives 2500.0.
    auto millis = [](timespec const& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1e6; };
    // birthtime is always null, as struct stat holds none, and readonly looks only at the owner's
    // write bit.
    return {
        { "isFile", S_ISREG(info.st_mode) },
        { "isDirectory", S_ISDIR(info.st_mode) },
        { "isSymlink", S_ISLNK(info.st_mode) },
        { "size", info.st_size },
        { "mtime", millis(info.st_mtim) },
        { "atime", millis(info.st_atim) },
        { "birthtime", nullptr },
        { "readonly", (info.st_mode & S_IWUSR) == 0 },
        { "mode", info.st_mode },
    };
}

class FsService final : public Service {
public:
    std::string_view name() const override { return "fs"; }

    bool handle(std::string_view operation, Invocation const& call) override
    {
        // This list alone decides whether fs owns an operation, before any argument is read.
        static constexpr std::string_view known[] = {
            "read_file", "read_text_file", "write_file", "write_text_file", "exists", "stat", "lstat",
            "mkdir", "read_dir", "remove", "rename", "copy_file",
        };
        if (std::find(std::begin(known), std::end(known), operation) == std::end(known))
            return false;

        std::string op(operation);
        // rename and copy_file each resolve two paths with their own base keys. If either fails,
        // target has already rejected the call, so handle still returns true.
        if (op == "rename" || op == "copy_file") {
            auto from = target(call, "oldPath", "oldPathBaseDir");
            auto to = target(call, "newPath", "newPathBaseDir");
            if (!from || !to)
                return true;
            // Everything the lambda needs is captured by value, as it runs on the pool after
            // handle has returned.
            run_blocking([call, op, from = *from, to = *to] {
                std::error_code error;
                if (op == "rename")
                    fs::rename(from, to, error);
                else
                    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
                if (error)
                    return call.reject(error.message());
                call.resolve(nullptr);
            });
            return true;
        }

        auto path = target(call, "path", "baseDir");
        if (!path)
            return true;
        run_blocking([call, op, path = *path] { perform(op, call, path); });
        return true;
    }

private:
    // The call's path, resolved and held to its scopes; rejects the call when
    // it is not allowed.
    std::optional<fs::path> target(Invocation const& call, char const* key, char const* base_key) const
    {
        // If the key is absent the path stays empty, which resolve_fs_path refuses, so the call
        // gets "forbidden path: ".
        std::string path;
        std::string base;
        nlohmann::json options = call_options(call);
        // A byte call's body holds the data, so its path travels in a header.
        if (call.has_bytes_body()) {
            if (auto it = call.headers.find(key); it != call.headers.end()) {
                // The error names the command text after the first "|". With no "|", find gives
                // npos and npos + 1 wraps to 0, so the whole command is used.
                auto decoded = decode_path_header(it->second, call.command.substr(call.command.find('|') + 1));
                if (decoded.is_error()) {
                    call.reject(decoded.error_text());
                    return std::nullopt;
                }
                path = decoded.release_value();
            }
        } else if (auto it = call.args.find(key); it != call.args.end() && it->is_string()) {
            path = it->get<std::string>();
        }
        if (options.is_object()) {
            // The specific base key is looked up first and "baseDir" is the fallback. For example,
            // a newPath with no newPathBaseDir uses baseDir.
            auto b = options.find(std::string_view(base_key) == "baseDir" ? "baseDir" : base_key);
            if (b == options.end())
                b = options.find("baseDir");
            if (b != options.end() && b->is_string())
                base = b->get<std::string>();
        }
        // AppLocalData resolves into the state folder.
        auto resolved = resolve_fs_path(path, base, app().data_dir(), app().state_dir(), app().cache_dir());
        if (!resolved || !fs_path_in_scope(call.scopes, *resolved, app().data_dir())) {
            // The rejection quotes the path as the page sent it, not as resolved.
            call.reject("forbidden path: " + path);
            return std::nullopt;
        }
        return resolved;
    }

    // A byte call carries its options as a JSON text in a header; a broken
    // or too deep one counts as none.
    static nlohmann::json call_options(Invocation const& call)
    {
        if (!call.has_bytes_body())
            return call.args.value("options", nlohmann::json::object());
        auto it = call.headers.find("options");
        return it == call.headers.end() ? nlohmann::json::object() : base::parse_bounded_json(it->second).value;
    }

    static void perform(std::string const& op, Invocation const& call, fs::path const& path)
    {
        // The options are parsed again here, on the pool, rather than carried over from target.
        nlohmann::json options = call_options(call);
        // Read without value(): a wrong type would throw on the pool, where the
        // call could only end without its answer.
        auto flag = [&](char const* key) {
            auto it = options.is_object() ? options.find(key) : options.end();
            return it != options.end() && it->is_boolean() && it->get<bool>();
        };
        bool recursive = flag("recursive");

        if (op == "read_file") {
            auto bytes = read_whole(path);
            return bytes.is_error() ? call.reject(bytes.error_text()) : call.resolve_bytes(bytes.release_value());
        }
        if (op == "read_text_file") {
            auto bytes = read_whole(path);
            if (bytes.is_error())
                return call.reject(bytes.error_text());
            // The bytes are copied into the text as they are, with no encoding check here.
            return call.resolve(std::string(bytes.value().begin(), bytes.value().end()));
        }
        if (op == "write_file" || op == "write_text_file") {
            Bytes from_text;
            // A byte body wins. Only without one is the string arg `data` copied into bytes.
            Bytes const* data = call.body.get();
            if (!data) {
                auto it = call.args.find("data");
                if (it == call.args.end() || !it->is_string())
                    return call.reject("invalid args `data` for command `" + op + "`: expected bytes or a string");
                auto const& text = it->get_ref<std::string const&>();
                from_text.assign(text.begin(), text.end());
                data = &from_text;
            }
            // A missing or non-boolean `append` means Replace.
            auto written = write_fs_file(path, *data, flag("append") ? WriteMode::Append : WriteMode::Replace);
            return written.is_error() ? call.reject(written.error_text()) : call.resolve(nullptr);
        }
        if (op == "exists") {
            struct stat info {};
            // lstat does not follow links, so a dangling link counts as existing.
            return call.resolve(::lstat(path.c_str(), &info) == 0);
        }
        if (op == "stat" || op == "lstat") {
            struct stat info {};
            // stat describes what a link leads to, and lstat describes the link itself.
            int result = op == "stat" ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
            if (result != 0)
                return call.reject("failed to get metadata of path: " + path.string() + " with error: " + base::os_error_text(errno));
            return call.resolve(stat_json(info));
        }
        std::error_code error;
        if (op == "mkdir") {
            // A folder that already exists sets no error, so mkdir still resolves null.
            if (recursive)
                fs::create_directories(path, error);
            else
                fs::create_directory(path, error);
        } else if (op == "remove") {
            // Removing a path that does not exist sets no error and resolves null.
            if (recursive)
                fs::remove_all(path, error);
            else
                fs::remove(path, error);
        } else if (op == "read_dir") {
            nlohmann::json entries = nlohmann::json::array();
            // If opening the folder fails, the iterator is the end one, so the loop is skipped and
            // the call is rejected below.
            for (auto const& entry : fs::directory_iterator(path, error)) {
                entries.push_back({
                    { "name", entry.path().filename().string() },
                    { "isDirectory", entry.is_directory() },
                    { "isFile", entry.is_regular_file() },
                    { "isSymlink", entry.is_symlink() },
                });
            }
            if (!error)
                return call.resolve(entries);
        }
        if (error)
            return call.reject(base::os_error_text(error.value()));
        call.resolve(nullptr);
    }
};

}

std::unique_ptr<Service> make_fs_service()
{
    return std::make_unique<FsService>();
}

}
