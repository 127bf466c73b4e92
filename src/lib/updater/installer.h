#pragma once

// Turning a verified package into a started installer: tell its kind, write
// it (or unpack it) into a fresh temporary folder, build the installer's
// arguments and start it.

#include <base/error_or.h>
#include "src/lib/updater/config.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::updater {

struct PendingUpdate;

enum class PackageFormat {
    Zip,
    WindowsProgram,
    CompoundFile,
    Elf,
    Unknown,
};

PackageFormat detect_package_format(std::span<std::uint8_t const>);

enum class Target {
    Windows,
    Linux,
};

enum class InstallerKind {
    Nsis,
    Msi,
    LinuxProgram, // started like an NSIS installer
};

inline constexpr Target host_installer_target = Target::Linux;

// The installer a bare package is, or "invalid updater binary format".
base::ErrorOr<InstallerKind> installer_kind(PackageFormat, Target);

// Whether an unpacked archive entry is this target's installer.
std::optional<InstallerKind> installer_kind_of_entry(std::string_view file_name, Target);

// An archive entry's name without "." parts and empty parts ("./a" is "a").
std::string normalised_entry_name(std::string_view);

// "<app>-<version>-updater-"; six random letters and digits follow.
std::string temporary_folder_prefix(std::string_view app_name, std::string_view version);

// "<app>-<version>-installer" with ".exe", ".msi" or nothing.
std::string installer_file_name(std::string_view app_name, std::string_view version, InstallerKind);

// Quoted for a Windows command line, for the installer to split again.
std::string quote_windows_argument(std::string_view);

// A launch argument inside the quoted LAUNCHAPPARGS value of msiexec.
std::string escape_msi_property(std::string_view);

enum class ArgumentForm {
    WindowsCommandLine, // launch arguments quoted, for one parameter text
    Argv,               // launch arguments as they are, one per argv entry
};

std::vector<std::string> nsis_arguments(InstallMode, std::vector<std::string> const& launch_args,
    std::vector<std::string> const& installer_args, ArgumentForm);

std::vector<std::string> msi_arguments(std::string_view package_path, InstallMode,
    std::vector<std::string> const& installer_args, std::vector<std::string> const& launch_args);

// Joined with single blanks.
std::string join_parameters(std::vector<std::string> const&);

struct PreparedInstaller {
    InstallerKind kind { InstallerKind::LinuxProgram };
    std::filesystem::path program;
    std::vector<std::string> arguments; // without the program itself
};

// Writes or unpacks the package into a new folder under `temporary_root` and
// makes the installer executable. Blocking: run on a worker thread. Nothing
// removes the folder afterwards, as the installer still runs from it.
base::ErrorOr<PreparedInstaller> prepare_installer(std::span<std::uint8_t const> package, PendingUpdate const&,
    std::filesystem::path const& temporary_root = std::filesystem::temp_directory_path());

// Starts the installer in its own session so it outlives this program; the
// caller then exits with code 0. Fails only when the program cannot be started.
base::ErrorOr<pid_t> start_installer(PreparedInstaller const&);

}
