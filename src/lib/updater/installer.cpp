/*
 * Turns a downloaded package into an installer ready to run. detect_package_format reads the
 * leading bytes, and prepare_installer then either unpacks a zip into a fresh mkdtemp folder and
 * keeps the first top-level entry that is the target's installer, or writes a bare program into
 * that folder under a fixed file name. It then sets mode 0755 and builds the argument list with
 * nsis_arguments in Argv form, which start_installer hands to install::start_detached. The
 * remaining helpers quote launch arguments for NSIS and msiexec command lines. Failures travel as
 * base::Error values built by fail and system_error.
 */
#include "src/lib/updater/installer.h"

#include "src/lib/install/start.h"
#include "src/lib/updater/check.h"
#include <base/error_or.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace velmora::updater {

namespace {

base::Error fail(std::string text) { return base::Error::from(std::move(text)); }

base::Error system_error(std::string const& what, int error)
{
    return fail(what + ": " + std::strerror(error));
}

// False whenever the input is shorter than the prefix, so an empty or very short package matches
// no format.
bool starts_with(std::span<std::uint8_t const> bytes, std::initializer_list<std::uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

constexpr std::string_view not_in_archive = "binary for the current target not found in the archive";
constexpr std::string_view invalid_format = "invalid updater binary format";

base::ErrorOr<std::filesystem::path> make_temporary_folder(std::filesystem::path const& root, PendingUpdate const& update)
{
    // For app "app" and version "1.2.0" under /tmp this gives "/tmp/app-1.2.0-updater-XXXXXX";
    // mkdtemp replaces the six Xs and creates the folder with mode 0700.
    auto pattern = (root / (temporary_folder_prefix(update.app_name, update.version.to_string()) + "XXXXXX")).string();
    // mkdtemp rewrites its argument in place, so it needs a writable, NUL-terminated copy rather
    // than the string's own buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data()))
        return system_error("could not create the temporary folder " + pattern, errno);
    // Resolved, so the archive writer's symlink check sees no link in the root.
    std::error_code error;
    auto folder = std::filesystem::canonical(buffer.data(), error);
    if (error)
        return fail("could not resolve the temporary folder " + std::string(buffer.data()) + ": " + error.message());
    return folder;
}

base::ErrorOr<void> write_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes)
{
    // O_NOFOLLOW refuses a symlink already at the path, O_TRUNC empties any existing file, and
    // 0600 keeps the file private until prepare_installer widens its mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return system_error("could not create " + path.string(), errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write that returns zero bytes is reported as ENOSPC, so the loop cannot spin forever
        // without progress.
        if (wrote <= 0) {
            int error = wrote < 0 ? errno : ENOSPC;
            ::close(fd);
            return system_error("could not write " + path.string(), error);
        }
        done += static_cast<std::size_t>(wrote);
    }
    // A full disk may only show when the data is flushed.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int error = errno;
        return system_error("could not write " + path.string(), error);
    }
    return {};
}

// libarchive may have no text for a failure.
std::string archive_text(archive* a)
{
    auto const* text = archive_error_string(a);
    std::string out = text ? text : "unknown archive error";
    // The writer names the step ("Write failed"); the system says why.
    if (int error = archive_errno(a); error > 0 && out.find(std::strerror(error)) == std::string::npos)
        out += std::string(": ") + std::strerror(error);
    return out;
}

// These deleters make every early return in unpack free the reader and the writer.
struct ReadArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Unpacks every entry below `folder` and answers the first top-level file
// that is the target's installer, in archive order.
base::ErrorOr<std::optional<std::pair<std::filesystem::path, InstallerKind>>> unpack(std::span<std::uint8_t const> package,
    std::filesystem::path const& folder, Target target)
{
    std::unique_ptr<archive, ReadArchiveDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriteArchiveDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        return fail("could not create the archive reader");
    // Only zip is enabled, with no outer compression filter, so any other container fails at open
    // or at the first header.
    archive_read_support_format_zip(reader.get());
    archive_read_support_filter_none(reader.get());
    // Entries may not climb out of the folder, however the archive names them.
    // The destinations are absolute (the folder is prefixed below), so absolute
    // names are refused before that instead of by the writer.
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return fail(std::string("could not read the archive: ") + archive_text(reader.get()));

    std::optional<std::pair<std::filesystem::path, InstallerKind>> found;
    archive_entry* entry = nullptr;
    // Anything short of ARCHIVE_OK fails the install: a warning can be a
    // truncated file (a full disk), and nothing damaged may be started.
    while (true) {
        auto status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return fail(std::string("could not read the archive: ") + archive_text(reader.get()));
        char const* raw_name = archive_entry_pathname(entry);
        // A missing pathname becomes empty and is then refused as pointing outside the folder.
        std::string name = normalised_entry_name(raw_name ? raw_name : "");
        // "./" is the folder itself, which exists already.
        if (name.empty() && raw_name && *raw_name && archive_entry_filetype(entry) == AE_IFDIR)
            continue;
        // Joining an absolute name would replace the folder.
        if (name.empty() || name.front() == '/')
            return fail("archive entry `" + name + "` points outside the update folder");
        // Folder "/tmp/app-1.2.0-updater-Ab12Cd" and entry "./bin//x" give
        // "/tmp/app-1.2.0-updater-Ab12Cd/bin/x"; this absolute path is written back into the entry
        // so the disk writer creates it there.
        auto destination = folder / name;
        archive_entry_set_pathname(entry, destination.c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return fail(std::string("could not unpack `") + name + "`: " + archive_text(writer.get()));
        void const* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // Each block carries its offset, so the writer can place it; the loop ends on ARCHIVE_EOF
        // for a complete entry and on any other status for a damaged one.
        while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            auto written = archive_write_data_block(writer.get(), block, size, offset);
            if (written != ARCHIVE_OK)
                return fail(std::string("could not unpack `") + name + "`: " + archive_text(writer.get()));
        }
        if (status != ARCHIVE_EOF)
            return fail(std::string("could not unpack `") + name + "`: " + archive_text(reader.get()));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return fail(std::string("could not unpack `") + name + "`: " + archive_text(writer.get()));

        // The size check runs only for regular files whose header states a size, because only then
        // is there a number to compare with.
        bool regular = archive_entry_filetype(entry) == AE_IFREG;
        if (regular && archive_entry_size_is_set(entry)) {
            // What reached the disk must be the whole entry.
            struct stat info {};
            if (::lstat(destination.c_str(), &info) != 0)
                return system_error("could not unpack `" + name + "`", errno);
            // Catches short writes the writer did not report, since the on-disk size must equal
            // the size in the header.
            if (info.st_size != archive_entry_size(entry))
                return fail("could not unpack `" + name + "`: " + std::to_string(info.st_size) + " of "
                    + std::to_string(archive_entry_size(entry)) + " bytes written");
        }
        // Entries in subfolders never count, and after the first match later matching files are
        // still unpacked but ignored.
        bool top_level_file = regular && name.find('/') == std::string::npos;
        if (!found && top_level_file) {
            if (auto kind = installer_kind_of_entry(name, target))
                found = std::pair { destination, *kind };
        }
    }
    // Closing also finishes work the disk writer postponed, so a failure here fails the install
    // like any entry error.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return fail(std::string("could not unpack the archive: ") + archive_text(writer.get()));
    return found;
}

}

// Trace "./a//b/": the parts ".", "a", "", "b", "" keep only "a" and "b", giving "a/b". ".." parts
// stay and are left to the writer's NODOTDOT check. Because the loop runs while start <= size, a
// trailing empty part is visited and dropped.
std::string normalised_entry_name(std::string_view name)
{
    // "./a" and "a//b" name the same places as "a" and "a/b".
    std::string out;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        auto part = name.substr(start, end - start);
        bool keep = !part.empty() && part != ".";
        if (keep) {
            if (!out.empty() && out.back() != '/')
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    // The leading slash is put back, "//etc/x" becoming "/etc/x", so that unpack can refuse
    // absolute names.
    if (name.starts_with('/'))
        out.insert(out.begin(), '/');
    return out;
}

namespace {

// The final empty return covers values outside the three listed modes.
std::string mode_switch_msi(InstallMode mode)
{
    switch (mode) {
    case InstallMode::BasicUi:
        return "/qb+";
    case InstallMode::Quiet:
        return "/quiet";
    case InstallMode::Passive:
        return "/passive";
    }
    return {};
}

}

PackageFormat detect_package_format(std::span<std::uint8_t const> bytes)
{
    // Zip is tested first against four leading-byte signatures; any other prefix falls through to
    // the program checks and finally to Unknown.
    if (starts_with(bytes, { 'P', 'K', 3, 4 }) || starts_with(bytes, { 'P', 'K', 5, 6 }) || starts_with(bytes, { 'P', 'K', 7, 8 })
        || starts_with(bytes, { 0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04 }))
        return PackageFormat::Zip;
    if (starts_with(bytes, { 'M', 'Z' }))
        return PackageFormat::WindowsProgram;
    if (starts_with(bytes, { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 }))
        return PackageFormat::CompoundFile;
    if (starts_with(bytes, { 0x7F, 'E', 'L', 'F' }))
        return PackageFormat::Elf;
    return PackageFormat::Unknown;
}

// Only three format and target pairs are valid: an ELF package for Windows, a Windows program for
// Linux, or a zip passed here all give the invalid-format error.
base::ErrorOr<InstallerKind> installer_kind(PackageFormat format, Target target)
{
    if (target == Target::Windows && format == PackageFormat::WindowsProgram)
        return InstallerKind::Nsis;
    if (target == Target::Windows && format == PackageFormat::CompoundFile)
        return InstallerKind::Msi;
    if (target == Target::Linux && format == PackageFormat::Elf)
        return InstallerKind::LinuxProgram;
    return fail(std::string(invalid_format));
}

std::optional<InstallerKind> installer_kind_of_entry(std::string_view file_name, Target target)
{
    // The Linux match is a case-sensitive suffix test, so "App.appimage" is not taken.
    if (target == Target::Linux)
        return file_name.ends_with(".AppImage") ? std::optional { InstallerKind::LinuxProgram } : std::nullopt;
    // The last dot decides, so "a.tar.msi" is Msi. Comparison is case-sensitive, so "SETUP.EXE"
    // matches nothing.
    auto dot = file_name.rfind('.');
    // A name that is only an extension (".exe") has none, as with file stems.
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    auto extension = file_name.substr(dot + 1);
    if (extension == "exe")
        return InstallerKind::Nsis;
    if (extension == "msi")
        return InstallerKind::Msi;
    return std::nullopt;
}

std::string temporary_folder_prefix(std::string_view app_name, std::string_view version)
{
    return std::string(app_name) + "-" + std::string(version) + "-updater-";
}

std::string installer_file_name(std::string_view app_name, std::string_view version, InstallerKind kind)
{
    // For example, "app-1.2.0-installer.exe" for NSIS; a Linux program gets no extension.
    auto name = std::string(app_name) + "-" + std::string(version) + "-installer";
    switch (kind) {
    case InstallerKind::Nsis:
        return name + ".exe";
    case InstallerKind::Msi:
        return name + ".msi";
    case InstallerKind::LinuxProgram:
        return name;
    }
    return name;
}

// Backslashes are held back until the next character is known. Before a quote they are doubled
// plus one, so `say"hi` becomes `say\"hi`. Before the closing quote of a wrapped argument they are
// doubled, so `x y\` becomes `"x y\\"`. Anywhere else they are copied unchanged.
std::string quote_windows_argument(std::string_view argument)
{
    // Wrapping happens only for an empty argument, which becomes `""`, or one containing a blank,
    // tab or slash; `C:\dir\` passes through untouched.
    bool wrap = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (wrap)
        out += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    if (wrap) {
        out.append(backslashes * 2, '\\');
        out += '"';
    } else {
        out.append(backslashes, '\\');
    }
    return out;
}

// Trace `a"b`: quoting gives `a\"b`, and doubling the quote gives `a\""b`.
std::string escape_msi_property(std::string_view argument)
{
    // The application splits its command line again, so quote it for that
    // first; msiexec then reads a doubled quote inside a value as one quote.
    std::string out;
    for (char c : quote_windows_argument(argument)) {
        if (c == '"')
            out += "\"\"";
        else
            out += c;
    }
    return out;
}

// The order is the mode switches, /UPDATE, /ARGS, then the launch arguments, then the installer
// arguments. Quiet with launch ["--x"] gives /S /R /UPDATE /ARGS --x. Installer arguments are
// never quoted, in either form.
std::vector<std::string> nsis_arguments(InstallMode mode, std::vector<std::string> const& launch_args,
    std::vector<std::string> const& installer_args, ArgumentForm form)
{
    std::vector<std::string> arguments;
    switch (mode) {
    case InstallMode::Passive:
        arguments = { "/P", "/R" };
        break;
    case InstallMode::Quiet:
        arguments = { "/S", "/R" };
        break;
    case InstallMode::BasicUi:
        break;
    }
    arguments.push_back("/UPDATE");
    arguments.push_back("/ARGS");
    for (auto const& argument : launch_args)
        arguments.push_back(form == ArgumentForm::WindowsCommandLine ? quote_windows_argument(argument) : argument);
    arguments.insert(arguments.end(), installer_args.begin(), installer_args.end());
    return arguments;
}

std::vector<std::string> msi_arguments(std::string_view package_path, InstallMode mode,
    std::vector<std::string> const& installer_args, std::vector<std::string> const& launch_args)
{
    // With no launch arguments the last entry is `LAUNCHAPPARGS=""`, and the escaped arguments are
    // joined with single blanks inside the quotes.
    std::vector<std::string> arguments { "/i", std::string(package_path), mode_switch_msi(mode), "/promptrestart" };
    arguments.insert(arguments.end(), installer_args.begin(), installer_args.end());
    arguments.push_back("AUTOLAUNCHAPP=True");
    std::string launch;
    for (auto const& argument : launch_args) {
        if (!launch.empty())
            launch += ' ';
        launch += escape_msi_property(argument);
    }
    arguments.push_back("LAUNCHAPPARGS=\"" + launch + "\"");
    return arguments;
}

// An empty first argument leaves no trace: {"", "a"} gives "a", while {"a", ""} gives "a ".
std::string join_parameters(std::vector<std::string> const& arguments)
{
    std::string text;
    for (auto const& argument : arguments) {
        if (!text.empty())
            text += ' ';
        text += argument;
    }
    return text;
}

base::ErrorOr<PreparedInstaller> prepare_installer(std::span<std::uint8_t const> package, PendingUpdate const& update,
    std::filesystem::path const& temporary_root)
{
    // host_installer_target is Linux, so here only .AppImage entries or bare ELF packages are
    // accepted.
    auto const target = host_installer_target;
    auto version = update.version.to_string();
    auto format = detect_package_format(package);

    PreparedInstaller installer;
    if (format == PackageFormat::Zip) {
        std::filesystem::path folder;
        folder = TRY(make_temporary_folder(temporary_root, update));
        std::optional<std::pair<std::filesystem::path, InstallerKind>> found;
        found = TRY(unpack(package, folder, target));
        if (!found)
            return fail(std::string(not_in_archive));
        installer.program = found->first;
        installer.kind = found->second;
    } else {
        // The kind is checked before the folder is made, so an invalid bare package leaves no
        // folder behind. An unpacked zip with no installer does leave its folder.
        installer.kind = TRY(installer_kind(format, target));
        std::filesystem::path folder;
        folder = TRY(make_temporary_folder(temporary_root, update));
        installer.program = folder / installer_file_name(update.app_name, version, installer.kind);
        TRY(write_file(installer.program, package));
    }

    std::error_code error;
    // Replaces whatever mode unpacking or the 0600 write produced with 0755, so the installer can
    // be run.
    std::filesystem::permissions(installer.program,
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec
            | std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::replace, error);
    if (error)
        return fail("could not make " + installer.program.string() + " executable: " + error.message());

    // nsis_arguments is used whatever the kind; the Argv form passes launch arguments unquoted,
    // one per entry.
    installer.arguments = nsis_arguments(update.install_mode, update.launch_args, update.installer_args, ArgumentForm::Argv);
    return installer;
}

// Returns the child's pid; the program and its folder must still exist at this point.
base::ErrorOr<pid_t> start_installer(PreparedInstaller const& installer)
{
    return install::start_detached(installer.program, installer.arguments);
}

}
