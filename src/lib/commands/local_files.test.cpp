/*
 * Tests the local-file commands against real files in a temporary folder. The read test checks the
 * exact bytes, an empty file, a file exactly at the limit, and the system text for each refused
 * path, including a FIFO and /dev/zero. The DeleteFiles fixture builds a data folder holding a
 * frags subfolder, plus a sibling outside folder with a file to keep. Its tests check which listed
 * paths are removed, which survive, and that the order of the list decides how links are treated.
 */
#include "src/lib/commands/commands.h"

#include "src/lib/commands/test_support.h"

#include <testing/temporary_folder.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;
using testing::write_file;

TEST(ReadLocalFile, answers_every_byte_or_the_system_error)
{
    TemporaryFolder temp { "velmora-commands" };
    // The explicit length of 5 keeps the leading NUL byte, which a plain C-string constructor
    // would stop at.
    std::string binary("\x00\x01\x7F\x80\xFF", 5);
    write_file(temp.path() / "bytes.bin", binary);
    write_file(temp.path() / "empty", "");
    write_file(temp.path() / "at-limit", "");
    // resize_file makes a file of exactly the limit, which must be read back in full; the next
    // file is one byte over and must be refused.
    fs::resize_file(temp.path() / "at-limit", local_file_limit);
    write_file(temp.path() / "past-limit", "");
    fs::resize_file(temp.path() / "past-limit", local_file_limit + 1);
    // Nobody ever opens the other end: a blocking open would wait for ever.
    ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);

    auto bytes = read_local_file({ (temp.path() / "bytes.bin").string() });
    ASSERT_FALSE(bytes.is_error()) << bytes.error_text();
    EXPECT_EQ(bytes.value(), (std::vector<std::uint8_t> { 0, 1, 127, 128, 255 }));

    auto empty = read_local_file({ (temp.path() / "empty").string() });
    ASSERT_FALSE(empty.is_error());
    EXPECT_TRUE(empty.value().empty());

    auto at_limit = read_local_file({ (temp.path() / "at-limit").string() });
    ASSERT_FALSE(at_limit.is_error()) << at_limit.error_text();
    EXPECT_EQ(at_limit.value().size(), local_file_limit);

    struct Failure {
        fs::path path;
        char const* text;
    };
    Failure const failures[] = {
        { temp.path() / "missing", "No such file or directory (os error 2)" },
        { temp.path(), "Is a directory (os error 21)" },
        { (temp.path() / "bytes.bin").string() + std::string("\0.txt", 5), "path contains a NUL byte" },
        { temp.path() / "past-limit", "File too large (os error 27)" },
        { temp.path() / "fifo", "Invalid argument (os error 22)" },
        // Endless: without the kind check this would fill the memory.
        { "/dev/zero", "Invalid argument (os error 22)" },
    };
    for (auto const& f : failures) {
        auto result = read_local_file({ f.path.string() });
        ASSERT_TRUE(result.is_error()) << f.path;
        EXPECT_EQ(result.error_text(), f.text);
    }
}

class DeleteFiles : public ::testing::Test {
protected:
    DeleteFiles()
    {
        fs::create_directories(frags() / "sub");
        fs::create_directories(outside());
        write_file(frags() / "a.ts", "a");
        write_file(frags() / "b.m3u8", "b");
        write_file(outside() / "secret", "keep");
    }

    // outside() is a sibling of the data folder, so a path that climbs out of frags with two ".."
    // lands in it.
    fs::path data() const { return m_temp.path() / "net.velmora.papp"; }
    fs::path frags() const { return data() / "frags"; }
    fs::path outside() const { return m_temp.path() / "outside"; }

    // The path converts to a successful ErrorOr, so these calls always take the branch with a data
    // folder.
    void remove(std::vector<std::string> paths) const { delete_files_async({ std::move(paths) }, data()); }

private:
    TemporaryFolder m_temp { "velmora-commands" };
};

TEST_F(DeleteFiles, deletes_the_listed_files_and_answers_for_an_empty_list)
{
    // An empty list deletes nothing and is not an error.
    remove({});
    EXPECT_TRUE(fs::exists(frags() / "a.ts"));
    remove({ (frags() / "a.ts").string(), (frags() / "b.m3u8").string() });
    EXPECT_FALSE(fs::exists(frags() / "a.ts"));
    EXPECT_FALSE(fs::exists(frags() / "b.m3u8"));
}

TEST_F(DeleteFiles, leaves_everything_that_is_not_a_file_of_the_data_folder)
{
    fs::create_symlink(outside() / "secret", frags() / "link-out");
    fs::create_directory_symlink(outside(), data() / "linked-folder");

    // Each entry survives for a different reason. They are a folder, a missing name, a parent
    // outside, a ".." path that resolves outside, and a link whose target is outside. Then come a
    // parent reached through a link to outside, and a trailing slash that leaves an empty name.
    // The last two are the data folder itself, whose parent is outside it, and the empty path.
    std::string const kept[] = {
        (frags() / "sub").string(),
        (frags() / "missing.ts").string(),
        (outside() / "secret").string(),
        (frags() / ".." / ".." / "outside" / "secret").string(),
        (frags() / "link-out").string(),
        (data() / "linked-folder" / "secret").string(),
        (frags() / "a.ts" / "").string(),
        data().string(),
        "",
    };
    remove(std::vector<std::string>(std::begin(kept), std::end(kept)));

    EXPECT_TRUE(fs::is_directory(frags() / "sub"));
    EXPECT_EQ(testing::read_file(outside() / "secret"), "keep");
    EXPECT_TRUE(fs::is_symlink(frags() / "link-out"));
    EXPECT_TRUE(fs::exists(frags() / "a.ts"));
    EXPECT_TRUE(fs::is_directory(data()));

    // Nothing is refused when no data folder can be resolved: nothing is deleted.
    delete_files_async({ { (frags() / "a.ts").string() } }, base::Error::from("no home folder"));
    EXPECT_TRUE(fs::exists(frags() / "a.ts"));
}

TEST_F(DeleteFiles, paths_are_taken_in_list_order)
{
    // A link inside the data folder counts as its target; which goes first
    // decides whether the link is still a file when its turn comes.
    fs::create_symlink(frags() / "a.ts", frags() / "a-link");
    fs::create_symlink(frags() / "b.m3u8", frags() / "b-link");

    // a.ts is deleted first, so when a-link's turn comes its target no longer resolves and the
    // link stays.
    remove({ (frags() / "a.ts").string(), (frags() / "a-link").string() });
    EXPECT_FALSE(fs::exists(frags() / "a.ts"));
    EXPECT_TRUE(fs::is_symlink(frags() / "a-link")) << "a dangling link is no file";

    // b-link is judged by b.m3u8, which is still a file, so the link is removed; then b.m3u8
    // itself is deleted.
    remove({ (frags() / "b-link").string(), (frags() / "b.m3u8").string() });
    EXPECT_FALSE(fs::is_symlink(frags() / "b-link"));
    EXPECT_FALSE(fs::exists(frags() / "b.m3u8"));
}

}
}
