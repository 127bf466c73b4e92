// The installer: its own program file carries the new version's files. Run
// by hand it installs into ~/.local; started by the updater (/UPDATE) it
// waits for the old program to end, replaces it and, with /R, starts the
// new one with the arguments after /ARGS.

#include "src/lib/install/arguments.h"
#include "src/lib/install/payload.h"
#include "src/lib/install/running.h"
#include "src/lib/install/start.h"
#include "src/lib/install/target.h"
#include <base/os_error.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace velmora::install;
namespace fs = std::filesystem;

// How long an updating program may take to end.
constexpr std::chrono::seconds exit_bound { 10 };
// Our own program file: the installer plus the packed files.
constexpr std::uintmax_t max_package_size = std::uintmax_t(1) << 30;

fs::path home_folder()
{
    char const* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path("/");
}

fs::path xdg_folder(char const* variable, char const* fallback)
{
    char const* value = std::getenv(variable);
    if (value && *value == '/')
        return value;
    return home_folder() / fallback;
}

// Appends to ${XDG_STATE_HOME:-~/.local/state}/net.velmora.papp/installer.log,
// named in the README; a log that cannot be written loses only the log.
class Log {
public:
    Log(Progress progress, bool by_hand)
        : m_progress(progress)
        , m_by_hand(by_hand)
    {
        auto folder = xdg_folder("XDG_STATE_HOME", ".local/state") / "net.velmora.papp";
        std::error_code error;
        fs::create_directories(folder, error);
        ::chmod(folder.c_str(), 0700);
        m_path = folder / "installer.log";
        m_file.open(m_path, std::ios::app);
    }

    void step(std::string const& text)
    {
        write(text);
        if (m_progress == Progress::Lines)
            std::fprintf(m_by_hand ? stdout : stderr, "-- %s\n", text.c_str());
    }

    void failure(std::string const& text)
    {
        write("failed: " + text);
        std::fprintf(stderr, "velmora installer: %s (log: %s)\n", text.c_str(), m_path.c_str());
    }

private:
    void write(std::string const& text)
    {
        if (!m_file)
            return;
        std::time_t now = std::time(nullptr);
        char stamp[32] {};
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
        m_file << stamp << " [" << ::getpid() << "] " << text << '\n';
        m_file.flush();
    }

    Progress m_progress;
    bool m_by_hand;
    fs::path m_path;
    std::ofstream m_file;
};

base::ErrorOr<std::vector<std::uint8_t>> read_own_file()
{
    std::error_code error;
    auto size = fs::file_size("/proc/self/exe", error);
    if (error)
        return base::Error::from("could not read the installer's own file: " + error.message());
    if (size > max_package_size)
        return base::Error::from("the installer's own file is too large to be a package");
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::vector<std::uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return base::Error::from("could not read the installer's own file");
    return bytes;
}

std::optional<std::string> read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    // An entry is a few lines; more is not ours.
    text.resize(64 * 1024);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// A refresh that fails leaves the files in place: worth a log line, not a failure.
void run_tool(Log& log, std::vector<std::string> argv)
{
    std::vector<char*> pointers;
    for (auto& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    if (int error = posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ); error != 0) {
        log.step(argv[0] + " not started (" + base::os_error_text(error) + "); the desktop picks the change up later");
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        log.step(argv[0] + " failed; the desktop picks the change up later");
}

void refresh_desktop(Log& log, InstallTarget const& target)
{
    auto icons = target.data_home / "icons" / "hicolor";
    // A newer folder makes GTK look again; a cache, where there is one, is rebuilt.
    ::utimensat(AT_FDCWD, icons.c_str(), nullptr, 0);
    if (fs::exists(icons / "icon-theme.cache"))
        run_tool(log, { "gtk-update-icon-cache", "--quiet", "--force", "--ignore-theme-index", icons.string() });
    auto applications = target.data_home / "applications";
    run_tool(log, { "update-desktop-database", applications.string() });
    log.step("refreshed the icons and the desktop database of " + applications.string());
}

base::ErrorOr<void> install(InstallRequest const& request, InstallTarget const& target, Log& log)
{
    auto package = TRY(read_own_file());
    auto files = TRY(read_payload(package));
    package = {};
    if (request.update) {
        log.step("waiting for " + target.program.string() + " to end");
        TRY(wait_until_ended([&] { return processes_running(target.program); }, exit_bound, system_wait_clock()));
    }
    auto placements = TRY(placements_for(std::move(files), target));
    TRY(place_files(placements));
    for (auto const& placement : placements)
        log.step("Installing: " + placement.path.string());
    refresh_desktop(log, target);
    return {};
}

}

int main(int argc, char** argv)
{
    // The updater's terminal or pipe may be gone by the time we write to it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto request = parse_arguments(args);
    if (request.is_error()) {
        std::fprintf(stderr, "velmora installer: %s\n", request.error_text().c_str());
        return 2;
    }
    Log log(request.value().progress, request.value().by_hand);
    std::string line = args.empty() ? "started by hand" : "started with";
    for (auto const& arg : args)
        line += " " + arg;
    log.step(line);

    auto data_home = xdg_folder("XDG_DATA_HOME", ".local/share");
    auto target = request.value().by_hand
        ? target_in_prefix(home_folder() / ".local")
        : target_for_update(read_text(data_home / "applications" / "velmora.desktop"), data_home, home_folder());
    log.step("installing into " + target.program.string());
    auto installed = install(request.value(), target, log);
    if (installed.is_error())
        log.failure(installed.error_text() + "; the installed version is left as it was");
    else
        log.step("installed " + target.program.string());

    // The program comes back either way: the new one, or the old one still whole.
    if (request.value().restart && fs::exists(target.program)) {
        auto started = start_detached(target.program, request.value().program_args);
        if (started.is_error())
            log.failure(started.error_text());
        else
            log.step("started " + target.program.string() + " (process " + std::to_string(started.value()) + ")");
        if (started.is_error())
            return 1;
    }
    return installed.is_error() ? 1 : 0;
}
