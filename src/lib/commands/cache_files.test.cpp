/*
 * Tests the cache commands against a real temporary folder. The tests cover round trips, atomic
 * replacement and the resulting file modes, refusal of non-regular files, size limits on read and
 * write, name checks, folder failures and the data folder answer. They also cover the cleanup of
 * temporary files left by interrupted writes and downloads. The CacheFiles fixture points every
 * read and write at a data folder that does not exist at first, so the tests also check what the
 * commands create on their own.
 */
#include "src/lib/commands/commands.h"

#include "src/lib/commands/file_io.h"
#include "src/lib/commands/test_support.h"

#include <base/atomic_file.h>
#include <testing/temporary_folder.h>

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <optional>

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

class CacheFiles : public ::testing::Test {
protected:
    // Not created up front: the commands must create what they need.
    fs::path data() const { return m_temp.path() / "share" / "net.velmora.papp"; }
    fs::path cache() const { return data() / "cache"; }

    // The fixture path is passed as an ErrorOr holding a value.
    // folder_failures_are_the_folder_errors passes an error instead.
    ErrorOr<std::string> read(std::string name) const { return read_json({ std::move(name) }, data()); }
    ErrorOr<void> write(std::string name, std::string text) const { return write_json({ std::move(name), std::move(text) }, data()); }

    // Lists the cache folder by name. Tests compare the list with a single expected entry to show
    // that no temporary file was left beside it.
    std::vector<std::string> cache_entries() const
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(cache()))
            names.push_back(entry.path().filename());
        return names;
    }

private:
    // Each test gets its own fixture object and so its own TemporaryFolder.
    TemporaryFolder m_temp { "velmora-commands" };
};

TEST_F(CacheFiles, never_written_name_is_not_found_and_leaves_the_cache_folder)
{
    // Reading creates the cache folder even though the file does not exist, because
    // cache_file_path makes the folder before read_json calls stat.
    auto result = read("home_0.json");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "Файл не найден");
    EXPECT_TRUE(fs::is_directory(cache()));
}

TEST_F(CacheFiles, written_text_reads_back_exactly)
{
    struct Case {
        char const* label;
        std::string text;
    };
    // Each case overwrites the same file. The raw file is compared as well, so the read is shown
    // to neither add nor strip bytes, a byte-order mark included.
    Case const cases[] = {
        { "empty", "" },
        { "json with russian", "{\n  \"title\": \"Тетрадь смерти\",\n  \"emoji\": \"\xF0\x9F\x8E\xAC\"\n}" },
        { "byte-order mark is kept", "\xEF\xBB\xBF[]" },
    };
    for (auto const& c : cases) {
        ASSERT_FALSE(write("userinfo.json", c.text).is_error()) << c.label;
        auto back = read("userinfo.json");
        ASSERT_FALSE(back.is_error()) << c.label << ": " << back.error_text();
        EXPECT_EQ(back.value(), c.text) << c.label;
        EXPECT_EQ(testing::read_file(cache() / "userinfo.json"), c.text) << c.label;
    }
}

TEST_F(CacheFiles, shorter_second_write_leaves_no_tail_and_no_temporary_file)
{
    // The second, shorter text must replace the whole file rather than overwrite only its start.
    ASSERT_FALSE(write("animes.json", "[1, 2, 3, 4, 5, 6, 7, 8]").is_error());
    ASSERT_FALSE(write("animes.json", "[]").is_error());
    EXPECT_EQ(read("animes.json").value(), "[]");
    EXPECT_EQ(cache_entries(), std::vector<std::string> { "animes.json" });
}

TEST_F(CacheFiles, unreadable_contents_answer_the_read_error)
{
    // A directory named like a cache file passes the stat and fails only in the read, with the
    // directory error. The broken file passes both and fails the UTF-8 check.
    fs::create_directories(cache() / "folder.json");
    testing::write_file(cache() / "broken.json", "{\"a\": \"\xC3\x28\"}");

    auto broken = read("broken.json");
    ASSERT_TRUE(broken.is_error());
    EXPECT_EQ(broken.error_text(), "stream did not contain valid UTF-8");

    auto folder = read("folder.json");
    ASSERT_TRUE(folder.is_error());
    EXPECT_EQ(folder.error_text(), "Is a directory (os error 21)");
}

// A FIFO, socket or device named like a cache file would hold the window in
// a blocking open or read; it answers an error at once instead.
TEST_F(CacheFiles, files_that_are_not_regular_answer_an_error_without_waiting)
{
    fs::create_directories(cache());
    // The timing check catches a read that would open the FIFO and block waiting for a writer.
    ASSERT_EQ(::mkfifo((cache() / "home_1.json").c_str(), 0600), 0);
    auto started = std::chrono::steady_clock::now();
    auto fifo = read("home_1.json");
    ASSERT_TRUE(fifo.is_error());
    EXPECT_EQ(fifo.error_text(), "Invalid argument (os error 22)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // A symlink to a character device is refused the same way as the FIFO, because the link is
    // followed and the device is judged.
    fs::create_symlink("/dev/zero", cache() / "animes.json");
    auto device = read("animes.json");
    ASSERT_TRUE(device.is_error());
    EXPECT_EQ(device.error_text(), "Invalid argument (os error 22)");
}

// Up to its file's limit a file is answered whole; past it (on disk, or grown
// while it is read) the read is refused and the file stays as it was.
TEST_F(CacheFiles, files_past_the_size_limit_are_refused_unread)
{
    fs::create_directories(cache());
    struct Case {
        char const* name;
        std::uintmax_t size;
        bool answered;
    };
    // resize_file gives each file its exact size without writing the bytes. The rows sit at and
    // one past each limit, and the home_4 row checks that a numbered stem gets the small limit.
    Case const cases[] = {
        { "animes.json", 0, true },
        { "animes.json", cache_file_limit, true },
        { "animes.json", cache_file_limit + 1, false },
        { "animes.json", 50u * 1024 * 1024, false },
        { "userinfo.json", small_cache_file_limit, true },
        { "userinfo.json", small_cache_file_limit + 1, false },
        { "home_4.json", small_cache_file_limit + 1, false },
    };
    for (auto const& c : cases) {
        fs::path file = cache() / c.name;
        testing::write_file(file, "");
        fs::resize_file(file, c.size);
        auto result = read(c.name);
        EXPECT_EQ(result.is_error(), !c.answered) << c.name << " " << c.size;
        if (c.answered)
            EXPECT_EQ(result.value().size(), c.size) << c.name;
        else
            EXPECT_EQ(result.error_text(), "File too large (os error 27)") << c.name << " " << c.size;
        // The size checked afterwards shows that a refused read changes nothing on disk.
        EXPECT_EQ(fs::file_size(file), c.size) << c.name;
    }

    // Without the check up front (a file of any kind) the read itself stops.
    testing::write_file(cache() / "grown.json", std::string(200 * 1024, '0'));
    EXPECT_EQ(read_whole_file(cache() / "grown.json", FileKinds::Any, 200 * 1024).value().size(), 200u * 1024);
    EXPECT_EQ(read_whole_file(cache() / "grown.json", FileKinds::Any, 200 * 1024 - 1).error_text(), "File too large (os error 27)");
}

// Each file has one limit, the same for the write and the read: a text past
// it is refused with its sizes, the file keeps its old text and reads back.
TEST_F(CacheFiles, writes_past_the_files_limit_keep_the_old_text)
{
    struct Case {
        char const* name;
        std::size_t limit;
    };
    // The lower rows are names close to the small-limit ones that still get the normal limit. They
    // include an empty or non-digit number after home_ and a suffix after .json.
    Case const cases[] = {
        { "userinfo.json", small_cache_file_limit },
        { "my_folders.json", small_cache_file_limit },
        { "home_0.json", small_cache_file_limit },
        { "home_12.json", small_cache_file_limit },
        { "animes.json", cache_file_limit },
        { "saves_history.json", cache_file_limit },
        { "home_.json", cache_file_limit },
        { "home_1a.json", cache_file_limit },
        { "userinfo.json.bak", cache_file_limit },
        { "local-storage.json", cache_file_limit },
    };
    for (auto const& c : cases) {
        // Each row first checks which limit the name maps to. It then writes exactly that many
        // bytes, which must succeed and read back in full, before restoring the old text.
        EXPECT_EQ(cache_file_limit_for(c.name), c.limit) << c.name;
        ASSERT_FALSE(write(c.name, "{\"old\":1}").is_error()) << c.name;
        std::string const at_limit(c.limit, ' ');
        ASSERT_FALSE(write(c.name, at_limit).is_error()) << c.name;
        EXPECT_EQ(read(c.name).value().size(), c.limit) << c.name;
        ASSERT_FALSE(write(c.name, "{\"old\":1}").is_error()) << c.name;

        auto refused = write(c.name, std::string(c.limit + 1, ' '));
        ASSERT_TRUE(refused.is_error()) << c.name;
        EXPECT_EQ(refused.error_text(), "File too large (os error 27): " + std::string(c.name) + " may hold " + std::to_string(c.limit)
                + " bytes, the text has " + std::to_string(c.limit + 1));
        EXPECT_EQ(read(c.name).value(), "{\"old\":1}") << c.name;
    }
    // The name is checked first, as for every other failure.
    EXPECT_EQ(write("../userinfo.json", std::string(small_cache_file_limit + 1, ' ')).error_text(),
        "Недопустимое имя \"../userinfo.json\": нужно простое имя файла без пути");
}

// The written file gets the mode a plain create would give it, or keeps the
// one it had, whatever the temporary file's own mode was.
TEST_F(CacheFiles, written_files_keep_the_mode_a_plain_write_gives)
{
    // umask is process-wide, so it is saved and put back afterwards. With 022 a new file is 0644,
    // and with 077 it is 0600, which is 0666 with the masked bits removed.
    auto saved = ::umask(022);
    ASSERT_FALSE(write("users.json", "[]").is_error());
    EXPECT_EQ(fs::status(cache() / "users.json").permissions(), fs::perms(0644));
    ::umask(077);
    ASSERT_FALSE(write("episodes.json", "[]").is_error());
    EXPECT_EQ(fs::status(cache() / "episodes.json").permissions(), fs::perms(0600));
    ::umask(saved);

    // A mode set by hand on the existing file survives a rewrite, so the replacement takes the old
    // file's mode and not the one the mask would give.
    fs::permissions(cache() / "users.json", fs::perms(0640));
    ASSERT_FALSE(write("users.json", "[1]").is_error());
    EXPECT_EQ(fs::status(cache() / "users.json").permissions(), fs::perms(0640));
    EXPECT_EQ(testing::read_file(cache() / "users.json"), "[1]");

    // Any name the folder takes can be written, the longest included.
    std::string longest(255, 'n');
    ASSERT_FALSE(write(longest, "{}").is_error());
    EXPECT_EQ(testing::read_file(cache() / longest), "{}");
}

TEST(LeftBehindFiles, only_the_programs_temporary_files_are_removed)
{
    TemporaryFolder temp { "velmora-commands" };
    auto data = temp.path() / "net.velmora.papp";
    fs::create_directories(data / "cache");
    fs::create_directories(data / "frags" / ".download-folder");
    fs::create_directories(data / "frags" / "deeper");
    fs::create_directories(temp.path() / "outside");
    struct Entry {
        fs::path path;
        bool removed;
    };
    // The rows put the .write- and .download- prefixes in the data folder, its cache folder and
    // its frags folder, and those files go. Files two levels down, names where the prefix is not
    // at the start, and files outside the data folder stay.
    std::vector<Entry> const entries = {
        { data / "cache" / ".write-a1b2c3d4e5f6", true },
        { data / "frags" / ".download-0123456789ab", true },
        { data / ".write-77", true },
        { data / "cache" / "home_0.json", false },
        { data / "frags" / "seg.ts", false },
        { data / "frags" / "deeper" / ".download-kept", false }, // two levels down: not the program's
        { data / "frags" / "x.download-1", false },
        { temp.path() / "outside" / ".download-1", false },
    };
    for (auto const& entry : entries)
        testing::write_file(entry.path, "body");
    // A symlink carrying the prefix is left in place, and so is the outside file it points to. A
    // directory with the prefix is kept as well.
    fs::create_symlink(temp.path() / "outside" / ".download-1", data / "frags" / ".download-link");

    remove_left_behind_files(data);
    for (auto const& entry : entries)
        EXPECT_EQ(fs::exists(entry.path), !entry.removed) << entry.path;
    EXPECT_TRUE(fs::is_directory(data / "frags" / ".download-folder"));
    EXPECT_TRUE(fs::is_symlink(data / "frags" / ".download-link"));
    // A data folder that does not exist yet is fine.
    remove_left_behind_files(temp.path() / "missing");
}

TEST_F(CacheFiles, names_that_are_not_plain_are_refused_before_anything_is_created)
{
    // The refused names cover both slash kinds, a parent step, absolute forms, a drive prefix and
    // an embedded NUL. The NUL name is built with an explicit length so the NUL is kept.
    std::string const refused[] = { "a/b", "a\\b", "..", "/abs", "\\abs", "../x.json", "C:x.json", std::string("a\0b", 3) };
    for (auto const& name : refused) {
        auto wrote = write(name, "{}");
        ASSERT_TRUE(wrote.is_error()) << name;
        EXPECT_EQ(wrote.error_text(), "Недопустимое имя \"" + name + "\": нужно простое имя файла без пути");
        auto got = read(name);
        ASSERT_TRUE(got.is_error()) << name;
        EXPECT_EQ(got.error_text(), wrote.error_text());
    }
    // The data folder's parent does not exist either, so each refusal came before any folder was
    // made.
    EXPECT_FALSE(fs::exists(data().parent_path()));

    // Dots inside a name are not a parent step.
    EXPECT_FALSE(write("a..b.json", "{}").is_error());
}

TEST_F(CacheFiles, folder_failures_are_the_folder_errors)
{
    // An ErrorOr holding an error stands for a data folder that could not be resolved. Each
    // command puts its own text in front of the reason.
    ErrorOr<fs::path> unresolved = base::Error::from("no home folder");
    EXPECT_EQ(read_json({ "a.json" }, unresolved).error_text(), "Не удалось получить путь к AppData: no home folder");
    EXPECT_EQ(write_json({ "a.json", "{}" }, unresolved).error_text(), "Не удалось получить путь к AppData: no home folder");
    EXPECT_EQ(get_appdata_dir(unresolved).error_text(), "Не удалось получить appdata directory: no home folder");

    // A file where the data folder should be: the cache folder cannot exist.
    fs::create_directories(data().parent_path());
    // A regular file at the data folder's path makes creating the cache folder below it fail with
    // the not-a-directory error, for read and write alike.
    testing::write_file(data(), "not a folder");
    auto result = read("a.json");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "Не удалось создать папку cache: Not a directory (os error 20)");
    EXPECT_EQ(write("a.json", "{}").error_text(), "Не удалось создать папку cache: Not a directory (os error 20)");
}

TEST_F(CacheFiles, write_interrupted_before_the_replace_keeps_the_old_text)
{
    ASSERT_FALSE(write("frags.json", "[\"old\"]").is_error());
    bool new_text_was_on_disk = false;
    // The third argument runs after the new text is on disk in the cache folder and before the
    // replace. Returning an error there stands for a crash at that moment.
    auto result = base::write_file_atomically(cache() / "frags.json", "[\"new\", \"longer\"]", [&]() -> ErrorOr<void> {
        for (auto const& entry : fs::directory_iterator(cache())) {
            if (testing::read_file(entry.path()) == "[\"new\", \"longer\"]")
                new_text_was_on_disk = true;
        }
        return base::Error::from("crashed");
    });
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "crashed");
    EXPECT_TRUE(new_text_was_on_disk);
    EXPECT_EQ(read("frags.json").value(), "[\"old\"]");
    // Only the old file remains, so the failed write also took its temporary file away.
    EXPECT_EQ(cache_entries(), std::vector<std::string> { "frags.json" });
}

TEST_F(CacheFiles, appdata_dir_is_answered_without_creating_it)
{
    // data() is never created in this test, so the answer shows get_appdata_dir only formats the
    // path.
    auto answer = get_appdata_dir(data());
    ASSERT_FALSE(answer.is_error());
    EXPECT_EQ(answer.value(), data().string());
    EXPECT_TRUE(answer.value().ends_with("net.velmora.papp"));
    EXPECT_FALSE(fs::exists(data()));

    // Bytes of the path that are not UTF-8 become U+FFFD.
    EXPECT_EQ(get_appdata_dir(fs::path("/home/\xFFuser/net.velmora.papp")).value(), "/home/\xEF\xBF\xBDuser/net.velmora.papp");
}

}
}
