/*
 * Tests the installer side of the updater: telling a package's format from its first bytes,
 * choosing an installer kind for a target, building and quoting installer argument lists, and the
 * full path from a signed served package to a started program. The Install fixture writes a
 * package into a temporary folder, signs it, points the shared test server at it and has
 * download_and_prepare fetch it into a fresh root folder. start_installer then runs the recorder
 * program, whose arguments are read back one per line from the file named by VELMORA_ARGS_FILE.
 * Refusal cases check exact error texts and that nothing was unpacked or started. A death test
 * lowers the file size limit in a child process to show that a short write fails preparation.
 */
#include "src/lib/updater/testing/support.h"
#include "src/lib/updater/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

namespace velmora::updater {
namespace {

using namespace testing;

// Copies the characters of `text` byte for byte, so plain text can stand in for package content or
// archive entries.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(PackageFormat, ToldByFirstBytes)
{
    struct Case {
        Bytes start;
        PackageFormat format;
    };
    // Each case pairs a leading byte sequence with the format expected for it. A truncated prefix
    // of an accepted sequence, and the empty input, must come out as Unknown, so detection needs
    // the whole leading sequence and not just its first bytes. A 'P', 'K' start followed by other
    // bytes is also Unknown.
    Case const cases[] = {
        { { 'P', 'K', 3, 4, 0 }, PackageFormat::Zip },
        { { 'P', 'K', 5, 6 }, PackageFormat::Zip },
        { { 'P', 'K', 7, 8 }, PackageFormat::Zip },
        { { 0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04, 9 }, PackageFormat::Zip },
        { { 'P', 'K', 1, 2 }, PackageFormat::Unknown },
        { { 'M', 'Z', 0x90 }, PackageFormat::WindowsProgram },
        { { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 }, PackageFormat::CompoundFile },
        { { 0xD0, 0xCF, 0x11, 0xE0 }, PackageFormat::Unknown },
        { { 0x7F, 'E', 'L', 'F', 2 }, PackageFormat::Elf },
        { { 0x7F, 'E', 'L' }, PackageFormat::Unknown },
        { {}, PackageFormat::Unknown },
    };
    // The prefix length is streamed on failure so the failing case can be told apart.
    for (auto const& c : cases)
        EXPECT_EQ(detect_package_format(c.start), c.format) << c.start.size();
}

TEST(InstallerKind, FollowsTheTarget)
{
    struct Case {
        PackageFormat format;
        Target target;
        std::optional<InstallerKind> kind; // none: "invalid updater binary format"
    };
    // A format is accepted only for its own target: the Windows target maps WindowsProgram to Nsis
    // and CompoundFile to Msi, and Linux accepts only Elf. Every other pairing, Unknown included,
    // must fail with the same text.
    Case const cases[] = {
        { PackageFormat::WindowsProgram, Target::Windows, InstallerKind::Nsis },
        { PackageFormat::CompoundFile, Target::Windows, InstallerKind::Msi },
        { PackageFormat::Elf, Target::Windows, std::nullopt },
        { PackageFormat::Elf, Target::Linux, InstallerKind::LinuxProgram },
        { PackageFormat::WindowsProgram, Target::Linux, std::nullopt },
        { PackageFormat::CompoundFile, Target::Linux, std::nullopt },
        { PackageFormat::Unknown, Target::Linux, std::nullopt },
    };
    for (auto const& c : cases) {
        auto kind = installer_kind(c.format, c.target);
        if (c.kind) {
            // ASSERT ends the test here, so value() is never read from an error result.
            ASSERT_FALSE(kind.is_error());
            EXPECT_EQ(kind.value(), *c.kind);
        } else {
            ASSERT_TRUE(kind.is_error());
            EXPECT_EQ(kind.error_text(), "invalid updater binary format");
        }
    }

    struct EntryCase {
        std::string_view name;
        Target target;
        std::optional<InstallerKind> kind;
    };
    // Entry names are matched by a case-sensitive suffix, so "setup.EXE" and "velmora.appimage"
    // are refused. A name that is nothing but the suffix, ".exe", does not count either.
    EntryCase const entries[] = {
        { "setup.exe", Target::Windows, InstallerKind::Nsis },
        { "velmora.msi", Target::Windows, InstallerKind::Msi },
        { "setup.EXE", Target::Windows, std::nullopt },
        { ".exe", Target::Windows, std::nullopt },
        { "readme.txt", Target::Windows, std::nullopt },
        { "velmora.AppImage", Target::Linux, InstallerKind::LinuxProgram },
        { "setup.exe", Target::Linux, std::nullopt },
        { "velmora.appimage", Target::Linux, std::nullopt },
    };
    for (auto const& c : entries)
        EXPECT_EQ(installer_kind_of_entry(c.name, c.target), c.kind) << c.name;

    // Both names are built from app name and version plus a fixed tail; only the installer's
    // suffix depends on the kind, and LinuxProgram gets none.
    EXPECT_EQ(temporary_folder_prefix("velmora", "2.5.0"), "velmora-2.5.0-updater-");
    EXPECT_EQ(installer_file_name("velmora", "2.5.0", InstallerKind::Nsis), "velmora-2.5.0-installer.exe");
    EXPECT_EQ(installer_file_name("velmora", "2.5.0", InstallerKind::Msi), "velmora-2.5.0-installer.msi");
    EXPECT_EQ(installer_file_name("velmora", "2.5.0", InstallerKind::LinuxProgram), "velmora-2.5.0-installer");
}

TEST(InstallerArguments, QuotedForWindowsCommandLine)
{
    struct Case {
        std::string_view argument;
        std::string_view quoted;
    };
    Case const cases[] = {
        { "velm://auth?x=1", "\"velm://auth?x=1\"" },
        { "plain", "plain" },
        { "", "\"\"" },
        { "two words", "\"two words\"" },
        { "tab\there", "\"tab\there\"" },
        { R"(say "hi")", R"("say \"hi\"")" },
        { R"(a\"b)", R"(a\\\"b)" },
        { R"(C:\dir\)", R"(C:\dir\)" },
        { R"(C:\my dir\)", R"("C:\my dir\\")" },
        { R"(a\\b)", R"(a\\b)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
}

TEST(InstallerArguments, NsisAndMsiLists)
{
    std::vector<std::string> const none;
    struct NsisCase {
        InstallMode mode;
        std::vector<std::string> launch;
        std::vector<std::string> extra;
        std::string_view parameters;
    };
    // The mode picks the leading switches: Passive gives /P /R, Quiet /S /R and BasicUi none.
    // /UPDATE /ARGS always follow, then the launch arguments quoted by the Windows rules, then the
    // extra arguments as given, unquoted, as "/D=C:\x y" shows.
    NsisCase const nsis[] = {
        { InstallMode::Passive, {}, {}, "/P /R /UPDATE /ARGS" },
        { InstallMode::Quiet, {}, {}, "/S /R /UPDATE /ARGS" },
        { InstallMode::BasicUi, {}, {}, "/UPDATE /ARGS" },
        { InstallMode::Passive, { "velm://x", "a b" }, { "/D=C:\\x y" }, "/P /R /UPDATE /ARGS \"velm://x\" \"a b\" /D=C:\\x y" },
    };
    for (auto const& c : nsis)
        EXPECT_EQ(join_parameters(nsis_arguments(c.mode, c.launch, c.extra, ArgumentForm::WindowsCommandLine)), c.parameters);
    // In the Argv form the same list is built, but the launch arguments stay unquoted, as separate
    // items.
    EXPECT_EQ(nsis_arguments(InstallMode::Passive, { "a b" }, none, ArgumentForm::Argv),
        (std::vector<std::string> { "/P", "/R", "/UPDATE", "/ARGS", "a b" }));

    struct MsiCase {
        InstallMode mode;
        std::vector<std::string> launch;
        std::vector<std::string> extra;
        std::string_view parameters;
    };
    // msi_arguments takes the package path, mode, extra list and launch list in that order. Extra
    // properties go between /promptrestart and AUTOLAUNCHAPP. The launch arguments are quoted one
    // by one and joined with spaces, and the result is put inside LAUNCHAPPARGS="..." with every
    // inner quote doubled. So "a b" becomes ""a b"", say"x becomes say\""x, and an empty list
    // gives LAUNCHAPPARGS="".
    MsiCase const msi[] = {
        { InstallMode::Passive, {}, {}, R"(/i C:\t\v.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")" },
        { InstallMode::Quiet, {}, { "X=1" }, R"(/i C:\t\v.msi /quiet /promptrestart X=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="")" },
        { InstallMode::BasicUi, { "a b", "say\"x" }, {},
            R"(/i C:\t\v.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" say\""x")" },
    };
    for (auto const& c : msi)
        EXPECT_EQ(join_parameters(msi_arguments(R"(C:\t\v.msi)", c.mode, c.extra, c.launch)), c.parameters);
}

// Runs against the suite's shared server. Each test gets its own temporary folder, holding a "tmp"
// root for downloads and an args file whose path is exported for the recorder program.
class Install : public ServerSuite {
protected:
    void SetUp() override
    {
        m_root = m_folder.path() / "tmp";
        std::filesystem::create_directory(m_root);
        m_args_file = m_folder.path() / "args.txt";
        // Overwrites any value already set; TearDown removes it so later tests don't inherit the
        // path.
        setenv("VELMORA_ARGS_FILE", m_args_file.c_str(), 1);
    }
    void TearDown() override { unsetenv("VELMORA_ARGS_FILE"); }

    // Serves `package` signed by `key`, then downloads and prepares it.
    base::ErrorOr<PreparedInstaller> offer(Bytes const& package, std::string const& key = "test",
        std::vector<std::string> launch_args = {})
    {
        auto path = m_folder.path() / "package";
        write_bytes(path, package);
        auto signature = sign(path, key);
        s_server->set_routes({ { "/package", { { "bodyFile", path.string() } } } });
        // Passive mode is why every recorded argument list starts with /P /R.
        auto update = update_for("/package", signature);
        update.current_version = "2.4.0";
        update.install_mode = InstallMode::Passive;
        update.launch_args = std::move(launch_args);
        // Verification always uses the "test" public key, so a package signed with any other key
        // must fail; progress events are ignored.
        return download_and_prepare(update, public_key("test"), [](DownloadEvent const&) {}, m_root, test_trust());
    }

    // Lists what preparation left in the root; a refused package must leave this empty.
    std::vector<std::filesystem::path> folders() const
    {
        std::vector<std::filesystem::path> found;
        for (auto const& entry : std::filesystem::directory_iterator(m_root))
            found.push_back(entry.path());
        return found;
    }

    // Starts the prepared program, waits for it and expects it to exit with status 0, then returns
    // what the recorder wrote. A failed start returns empty text, so the caller's comparison fails
    // as well.
    std::string run_to_end(PreparedInstaller const& installer)
    {
        auto pid = start_installer(installer);
        EXPECT_FALSE(pid.is_error()) << (pid.is_error() ? pid.error_text() : "");
        if (pid.is_error())
            return {};
        int status = 0;
        EXPECT_EQ(waitpid(pid.value(), &status, 0), pid.value());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return read_text(m_args_file);
    }

    TemporaryFolder m_folder;
    std::filesystem::path m_root;
    std::filesystem::path m_args_file;
};

TEST_F(Install, BareProgramIsWrittenAndStartedWithTheNsisList)
{
    auto installer = offer(read_bytes(VELMORA_ARGS_RECORDER), "test", { "velm://auth?access=a", "two words" });
    ASSERT_FALSE(installer.is_error()) << installer.error_text();
    auto const& program = installer.value().program;
    // A bare program is stored under installer_file_name, in a folder named by the updater prefix
    // plus six more characters, directly under the root.
    EXPECT_EQ(program.filename(), "velmora-2.5.0-installer");
    auto folder = program.parent_path().filename().string();
    EXPECT_TRUE(folder.starts_with("velmora-2.5.0-updater-")) << folder;
    EXPECT_EQ(folder.size(), std::string("velmora-2.5.0-updater-").size() + 6);
    // The root is canonicalised because the prepared path is compared in its resolved form.
    EXPECT_EQ(program.parent_path().parent_path(), std::filesystem::canonical(m_root));
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    // The owner must be able to execute the file for start_installer to run it.
    EXPECT_TRUE(info.st_mode & S_IXUSR);

    // Each argument lands on its own line, and "two words" arrives as a single unquoted argument.
    EXPECT_EQ(run_to_end(installer.value()), "/P\n/R\n/UPDATE\n/ARGS\nvelm://auth?access=a\ntwo words\n");
}

TEST_F(Install, ArchiveYieldsItsAppImage)
{
    // Of the two .AppImage entries, the top-level velmora.AppImage must be chosen over
    // tools/other.AppImage.
    auto zip = make_zip({
        { "readme.txt", bytes_of("release notes") },
        { "tools/other.AppImage", bytes_of("not this one") },
        { "velmora.AppImage", read_bytes(VELMORA_ARGS_RECORDER) },
    });
    auto installer = offer(zip);
    ASSERT_FALSE(installer.is_error()) << installer.error_text();
    EXPECT_EQ(installer.value().program.filename(), "velmora.AppImage");
    // The other entries are unpacked too, next to the program.
    EXPECT_TRUE(std::filesystem::exists(installer.value().program.parent_path() / "readme.txt"));
    // No launch arguments were offered, so only the mode and update switches are recorded.
    EXPECT_EQ(run_to_end(installer.value()), "/P\n/R\n/UPDATE\n/ARGS\n");
}

TEST_F(Install, RefusesPackagesWithoutALinuxInstaller)
{
    struct Case {
        char const* name;
        Bytes package;
        std::string_view error;
    };
    // Archives without a matching entry fail with the not-found text, while bare packages fail on
    // their format. On this target a Windows program is as invalid as random bytes.
    Case const cases[] = {
        { "archive with a text file", make_zip({ { "readme.txt", bytes_of("hello") } }), "binary for the current target not found in the archive" },
        { "archive with a Windows installer", make_zip({ { "setup.exe", bytes_of("MZ...") } }), "binary for the current target not found in the archive" },
        { "random blob", bytes_of("\x13\x37 random bytes that are no package"), "invalid updater binary format" },
        { "Windows program", bytes_of("MZ\x90\x00 windows"), "invalid updater binary format" },
    };
    for (auto const& c : cases) {
        auto installer = offer(c.package);
        ASSERT_TRUE(installer.is_error()) << c.name;
        EXPECT_EQ(installer.error_text(), c.error) << c.name;
    }
    // None of the refused packages may have been started.
    EXPECT_FALSE(std::filesystem::exists(m_args_file));
}

TEST_F(Install, ArchiveEntriesStayInsideTheirFolder)
{
    // One name climbs to the parent folder and one is absolute. Either may be refused while
    // unpacking or by the entry check, so both message starts are accepted.
    for (auto const* name : { "../escaped.AppImage", "/tmp/escaped.AppImage" }) {
        auto installer = offer(make_zip({ { name, read_bytes(VELMORA_ARGS_RECORDER) } }));
        ASSERT_TRUE(installer.is_error()) << name;
        EXPECT_TRUE(installer.error_text().starts_with("could not unpack") || installer.error_text().starts_with("archive entry"))
            << installer.error_text();
    }
    // Neither location outside the new folder may have received a file.
    EXPECT_FALSE(std::filesystem::exists(m_root / "escaped.AppImage"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped.AppImage"));
}

TEST_F(Install, NothingIsWrittenUnlessTheSignatureVerifies)
{
    auto recorder = read_bytes(VELMORA_ARGS_RECORDER);
    // Signed with the "other" key but checked against "test", so the key-mismatch text is
    // expected.
    auto installer = offer(recorder, "other");
    ASSERT_TRUE(installer.is_error());
    EXPECT_EQ(installer.error_text(), "The signature was created with a different key than the one provided");

    // Served bytes differ from the signed ones.
    auto path = m_folder.path() / "signed";
    write_bytes(path, recorder);
    auto signature = sign(path, "test");
    // The signature covers the original bytes. One byte is then appended and the changed file is
    // served, so the key matches but the content check fails.
    auto changed = recorder;
    changed.push_back(0);
    write_bytes(path, changed);
    s_server->set_routes({ { "/package", { { "bodyFile", path.string() } } } });
    auto update = update_for("/package", signature);
    auto tampered = download_and_prepare(update, public_key("test"), [](DownloadEvent const&) {}, m_root, test_trust());
    ASSERT_TRUE(tampered.is_error());
    EXPECT_EQ(tampered.error_text(), "The signature verification failed");

    // Neither failure may leave a folder in the root or start anything.
    EXPECT_TRUE(folders().empty());
    EXPECT_FALSE(std::filesystem::exists(m_args_file));
}

TEST_F(Install, EntryNamesAreNormalised)
{
    // A leading "./" and doubled slashes are dropped before matching, so ".//velmora.AppImage" is
    // still found as the top-level program.
    auto installer = offer(make_zip({ { "./notes.txt", bytes_of("x") }, { ".//velmora.AppImage", read_bytes(VELMORA_ARGS_RECORDER) } }));
    ASSERT_FALSE(installer.is_error()) << installer.error_text();
    EXPECT_EQ(installer.value().program.filename(), "velmora.AppImage");
    EXPECT_EQ(installer.value().program.parent_path().parent_path(), std::filesystem::canonical(m_root));
}

TEST(ArchiveEntryName, DropsDotAndEmptyParts)
{
    struct Case {
        std::string_view name;
        std::string_view normalised;
    };
    // Only "." parts and empty parts are removed, a trailing slash included, and "//abs" keeps one
    // leading slash. ".." parts and an absolute start are kept as written, and names that merely
    // begin with dots are untouched.
    Case const cases[] = {
        { "a.AppImage", "a.AppImage" }, { "./a.AppImage", "a.AppImage" }, { "././a", "a" }, { "dir/./a", "dir/a" }, { "dir//a", "dir/a" },
        { "dir/", "dir" }, { "./", "" }, { ".", "" }, { "", "" }, { "../a", "../a" }, { "/abs/a", "/abs/a" }, { "//abs", "/abs" },
        { ".hidden", ".hidden" }, { "..a", "..a" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalised_entry_name(c.name), c.normalised) << c.name;
}

// A write that stops short (here a file-size limit, as a full disk would) fails
// the install with the system's text; nothing cut short is handed on.
TEST(InstallOnAFullDisk, AShortWriteFailsTheInstall)
{
    // The threadsafe style re-executes the test binary for each death test instead of forking the
    // current process as it is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryFolder folder;
    PendingUpdate update;
    update.app_name = "velmora";
    update.version = semver::parse("2.5.0").release_value();
    struct Case {
        char const* name;
        Bytes package;
        char const* error;
    };
    // A 1 MiB program whose first four bytes make it an Elf package, far above the 64 KiB limit
    // set below.
    Bytes big_program(1 << 20, 0x41);
    std::copy_n("\x7f" "ELF", 4, big_program.begin());
    Case const cases[] = {
        { "an archive entry", make_zip({ { "velmora.AppImage", Bytes(1 << 20, 0x41) } }), "^could not unpack `velmora.AppImage`: " },
        { "a bare program", big_program, "^could not write .*velmora-2.5.0-installer: File too large" },
    };
    // Runs inside the death-test child. With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails
    // instead of killing the process. The child prints the error and exits with 0 only if
    // preparation failed, so EXPECT_EXIT checks both the exit code and the printed text.
    auto prepare_within_limit = [&](Bytes const& package) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { 64 * 1024, 64 * 1024 };
        setrlimit(RLIMIT_FSIZE, &limit);
        auto prepared = prepare_installer(package, update, folder.path());
        std::fprintf(stderr, "%s\n", prepared.is_error() ? prepared.error_text().c_str() : "prepared");
        std::fflush(stderr);
        // _Exit skips destructors and atexit handlers, so the child ends right after flushing its
        // message.
        std::_Exit(prepared.is_error() ? 0 : 1);
    };
    for (auto const& c : cases)
        EXPECT_EXIT(prepare_within_limit(c.package), ::testing::ExitedWithCode(0), c.error) << c.name;
}

TEST(StartInstaller, MissingProgramIsAnError)
{
    PreparedInstaller installer;
    installer.program = "/nonexistent/velmora-installer";
    // A path that cannot be started must come back as an error that names the path, not as a pid.
    auto pid = start_installer(installer);
    ASSERT_TRUE(pid.is_error());
    EXPECT_TRUE(pid.error_text().starts_with("could not start /nonexistent/velmora-installer: ")) << pid.error_text();
}

}
}
