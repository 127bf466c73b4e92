/*
 * Turns packed files into Placements under an InstallTarget and writes them. placements_for sends
 * each known packed path to its place, rewrites the desktop entry to name the target program, and
 * moves the program last. place_files then writes every placement to a temporary beside its
 * destination before renaming any of them, so a write failure leaves all old files as they were.
 * target_for_update takes the place from an installed entry's Exec path when that path is
 * absolute.
 */
#include "src/lib/install/target.h"

#include "src/lib/install/desktop_entry.h"
#include <base/os_error.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::install {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view entry_path = "share/applications/velmora.desktop";

base::Error os_failure(std::string const& what, int error)
{
    return base::Error::from(what + ": " + base::os_error_text(error));
}

// Writes a temporary beside `placement.path`; answers its path.
base::ErrorOr<fs::path> write_beside(Placement const& placement)
{
    auto folder = placement.path.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return base::Error::from("could not create " + folder.string() + ": " + error.message());
    // A hidden name in the destination's own folder, so the later rename stays on one file system.
    auto pattern = (folder / ("." + placement.path.filename().string() + ".new-XXXXXX")).string();
    // O_CLOEXEC keeps the descriptor out of any program exec'd while it is open.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return os_failure("could not write " + placement.path.string(), errno);
    fs::path temporary(pattern);
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return os_failure("could not write " + placement.path.string(), code);
    };
    std::size_t done = 0;
    while (done < placement.bytes.size()) {
        auto wrote = ::write(fd, placement.bytes.data() + done, placement.bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write returning 0 with bytes still left is reported as a full disk.
        if (wrote <= 0)
            return fail(wrote < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(wrote);
    }
    // A full disk may only show when the data is flushed.
    if (::fchmod(fd, placement.mode) != 0 || ::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        // errno is kept before unlink can change it.
        int code = errno;
        ::unlink(temporary.c_str());
        return os_failure("could not write " + placement.path.string(), code);
    }
    return temporary;
}

}

InstallTarget target_in_prefix(fs::path const& prefix)
{
    return { prefix / "bin" / "velmora", prefix / "share" };
}

InstallTarget target_for_update(std::optional<std::string> const& entry_text, fs::path const& data_home, fs::path const& home)
{
    if (entry_text) {
        auto program = program_of_entry(*entry_text);
        // A relative Exec such as "velmora" falls through to ~/.local; the caller's data_home is
        // used only with a program the entry names.
        if (program && fs::path(*program).is_absolute())
            return { fs::path(*program).lexically_normal(), data_home };
    }
    return target_in_prefix(home / ".local");
}

base::ErrorOr<std::vector<Placement>> placements_for(std::vector<PackedFile> files, InstallTarget const& target)
{
    std::vector<Placement> out;
    for (auto& file : files) {
        // files is taken by value so each file's bytes can be moved, not copied.
        Placement placement { {}, file.mode, std::move(file.bytes) };
        std::string_view path = file.path;
        if (path == "bin/velmora") {
            placement.path = target.program;
        } else if (path == entry_path) {
            std::string_view text(reinterpret_cast<char const*>(placement.bytes.data()), placement.bytes.size());
            auto entry = desktop_entry_for(text, target.program.string());
            placement.bytes.assign(entry.begin(), entry.end());
            placement.path = target.data_home / "applications" / "velmora.desktop";
        } else if (path.starts_with("share/icons/")) {
            // share/icons/hicolor/… becomes <data_home>/icons/hicolor/….
            placement.path = target.data_home / path.substr(std::string_view("share/").size());
        } else {
            return base::Error::from("the package holds a file the installer has no place for: " + file.path);
        }
        out.push_back(std::move(placement));
    }
    // The program goes last, so it is only new once everything else is.
    std::stable_partition(out.begin(), out.end(), [&](Placement const& p) { return p.path != target.program; });
    return out;
}

base::ErrorOr<void> place_files(std::vector<Placement> const& placements)
{
    std::vector<fs::path> written;
    auto discard = [&] {
        for (auto const& path : written)
            ::unlink(path.c_str());
    };
    for (auto const& placement : placements) {
        auto temporary = write_beside(placement);
        if (temporary.is_error()) {
            discard();
            return temporary.error();
        }
        written.push_back(temporary.release_value());
    }
    for (std::size_t i = 0; i < placements.size(); ++i) {
        if (::rename(written[i].c_str(), placements[i].path.c_str()) != 0) {
            int code = errno;
            // The first i temporaries already carry their final names, so they are dropped from
            // the list and only the rest are unlinked; files renamed so far keep their new
            // contents.
            written.erase(written.begin(), written.begin() + i);
            discard();
            return os_failure("could not replace " + placements[i].path.string(), code);
        }
    }
    return {};
}

}
