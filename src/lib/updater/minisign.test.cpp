/*
 * Tests verify_signature against files the minisign tool writes with named test keys, and against
 * copies edited line by line or byte by byte. lines_of and join_lines take a decoded file apart
 * and rebuild it with "\n" line ends; with_line and with_payload use them to change one line or
 * one payload and encode the file again. Each table case names the exact error text, so a message
 * changed in minisign.cpp must be changed here too.
 */
#include "src/lib/updater/minisign.h"
#include "src/lib/updater/testing/support.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace velmora::updater {
namespace {

using namespace testing;

std::string unbase64(std::string const& text)
{
    // Decoded data is never longer than its base64, so the input length is enough room; the result
    // is cut to the bytes written.
    std::string out(text.size(), '\0');
    size_t length = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL), 0);
    out.resize(length);
    return out;
}

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::string line;
    // A final '\n' closes the last line without adding an empty one, so lines_of then join_lines
    // gives an LF file back unchanged; any '\r' stays inside its line.
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string join_lines(std::vector<std::string> const& lines)
{
    std::string text;
    for (auto const& line : lines)
        text += line + "\n";
    return text;
}

// Rewrites one line of a base64 minisign file and encodes it again.
std::string with_line(std::string const& file_base64, std::size_t index, std::string const& replacement)
{
    auto lines = lines_of(unbase64(file_base64));
    lines.at(index) = replacement;
    return base64(join_lines(lines));
}

// Rewrites bytes of the base64 payload on one line of a minisign file.
std::string with_payload(std::string const& file_base64, std::size_t index, std::size_t offset, std::string const& bytes)
{
    auto lines = lines_of(unbase64(file_base64));
    auto payload = unbase64(lines.at(index));
    // Overwrites bytes.size() bytes from offset: offset 0 with two bytes replaces the algorithm
    // name, offset 2 with eight bytes replaces the key id.
    payload.replace(offset, bytes.size(), bytes);
    lines.at(index) = base64(payload);
    return base64(join_lines(lines));
}

class Signature : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tool signs a file by path, so the package is written to disk first; verify_signature
        // later gets the same bytes from memory.
        m_package_path = m_folder.path() / "package.bin";
        write_bytes(m_package_path, m_package);
    }

    TemporaryFolder m_folder;
    Bytes m_package { 0x7f, 'E', 'L', 'F', 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    std::filesystem::path m_package_path;
};

TEST_F(Signature, AcceptsPrehashedAndLegacySignatures)
{
    for (auto algorithm : { SignatureAlgorithm::Prehashed, SignatureAlgorithm::Legacy }) {
        auto signature = sign(m_package_path, "test", algorithm);
        // The first two bytes of the decoded second line show which mode the tool really wrote.
        auto algorithm_bytes = unbase64(lines_of(unbase64(signature)).at(1)).substr(0, 2);
        EXPECT_EQ(algorithm_bytes, algorithm == SignatureAlgorithm::Prehashed ? "ED" : "Ed");
        auto result = verify_signature(m_package, signature, public_key("test"));
        EXPECT_FALSE(result.is_error()) << algorithm_bytes << ": " << result.error_text();
    }
}

TEST_F(Signature, RefusesWhatDoesNotMatch)
{
    auto good = sign(m_package_path, "test");
    auto legacy = sign(m_package_path, "test", SignatureAlgorithm::Legacy);
    auto by_other_key = sign(m_package_path, "other");
    auto lines = lines_of(unbase64(good));
    Bytes changed = m_package;
    // A one-bit change in the last byte must be caught by both the direct and the prehashed check.
    changed.back() ^= 1;

    struct Case {
        char const* name;
        Bytes package;
        std::string signature;
        std::string_view error;
    };
    // Each malformed file keeps its other lines valid so the named check is the one that fires:
    // "EDshort" decodes to 7 bytes, not 74, "abc" to 3, not 64, and "not*base64" fails at the
    // outer layer before any line is split.
    Case const cases[] = {
        { "package changed after signing", changed, good, "The signature verification failed" },
        { "legacy signature, package changed", changed, legacy, "The signature verification failed" },
        { "trusted comment changed", m_package, with_line(good, 2, "trusted comment: timestamp:0"), "The signature verification failed" },
        { "another key", m_package, by_other_key, "The signature was created with a different key than the one provided" },
        { "three lines", m_package, base64(join_lines({ lines[0], lines[1], lines[2] })), "Invalid encoding in minisign data" },
        { "signature line too short", m_package, with_line(good, 1, base64("EDshort")), "Invalid encoding in minisign data" },
        { "signature line not base64", m_package, with_line(good, 1, "!!!"), "Invalid encoding in minisign data" },
        { "no trusted comment prefix", m_package, with_line(good, 2, "comment: x"), "Invalid encoding in minisign data" },
        { "global signature too short", m_package, with_line(good, 3, base64("abc")), "Invalid encoding in minisign data" },
        { "unknown algorithm", m_package, with_payload(good, 1, 0, "EX"), "This signature algorithm is not supported by this implementation" },
        { "not UTF-8", m_package, base64("\xff\xfe\n"),
            "failed to decode signature: the signature must be valid base64 and must be the base64 form of the update package's signature file" },
        { "not base64", m_package, "not*base64", "invalid base64 at offset 3" },
    };
    for (auto const& c : cases) {
        auto result = verify_signature(c.package, c.signature, public_key("test"));
        ASSERT_TRUE(result.is_error()) << c.name;
        EXPECT_EQ(result.error_text(), c.error) << c.name;
    }
}

// The trusted comment is signed as written: blanks at its end are part of it,
// and only the line end ("\n", "\r\n") is not.
TEST_F(Signature, TrustedCommentIsTakenToItsLineEnd)
{
    // Two signatures of the same package whose trusted comments differ only in one trailing blank.
    auto padded = sign(m_package_path, "test", SignatureAlgorithm::Prehashed, "release 2.5.0 ");
    auto plain = sign(m_package_path, "test", SignatureAlgorithm::Prehashed, "release 2.5.0");
    auto plain_lines = lines_of(unbase64(plain));
    // "\r\n" follows every line, the last one too, so both the per-line and the final '\r'
    // stripping are exercised.
    std::string crlf;
    for (auto const& line : plain_lines)
        crlf += line + "\r\n";

    struct Case {
        char const* name;
        std::string signature;
        std::optional<std::string_view> error;
    };
    // The tab case fails because only '\r' and '\n' are taken off a line; any other whitespace
    // stays in the compared comment.
    Case const cases[] = {
        { "signed with a blank at the end", padded, std::nullopt },
        { "signed without, as written", plain, std::nullopt },
        { "CRLF line ends", base64(crlf), std::nullopt },
        { "a blank added after signing", with_line(plain, 2, plain_lines[2] + " "), "The signature verification failed" },
        { "a tab added after signing", with_line(plain, 2, plain_lines[2] + "\t"), "The signature verification failed" },
        { "the signed blank removed", with_line(padded, 2, "trusted comment: release 2.5.0"), "The signature verification failed" },
    };
    for (auto const& c : cases) {
        auto result = verify_signature(m_package, c.signature, public_key("test"));
        if (!c.error) {
            EXPECT_FALSE(result.is_error()) << c.name << ": " << result.error_text();
            continue;
        }
        ASSERT_TRUE(result.is_error()) << c.name;
        EXPECT_EQ(result.error_text(), *c.error) << c.name;
    }
}

TEST_F(Signature, RefusesMalformedKeys)
{
    auto signature = sign(m_package_path, "test");
    auto key = public_key("test");
    struct Case {
        char const* name;
        std::string key;
        std::string_view error;
    };
    // "Ed12345678" decodes to 10 bytes instead of 42 and "RWQ?" fails on '?'. The key id case
    // keeps valid algorithm bytes, so the id comparison rejects it. The non-UTF-8 key gets the
    // message that names the signature, because both files share the outer decoding.
    Case const cases[] = {
        { "one line", base64("untrusted comment: only a comment\n"), "Invalid encoding in minisign data" },
        { "key line too short", with_line(key, 1, base64("Ed12345678")), "Invalid encoding in minisign data" },
        { "key line not base64", with_line(key, 1, "RWQ?"), "Invalid encoding in minisign data" },
        { "unknown algorithm", with_payload(key, 1, 0, "Ex"), "This signature algorithm is not supported by this implementation" },
        { "key id of another key", with_payload(key, 1, 2, "12345678"), "The signature was created with a different key than the one provided" },
        { "not UTF-8", base64("\xc0\xaf\n"),
            "failed to decode signature: the signature must be valid base64 and must be the base64 form of the update package's signature file" },
    };
    for (auto const& c : cases) {
        auto result = verify_signature(m_package, signature, c.key);
        ASSERT_TRUE(result.is_error()) << c.name;
        EXPECT_EQ(result.error_text(), c.error) << c.name;
    }
    // The key's own algorithm bytes may read "ED" as well.
    EXPECT_FALSE(verify_signature(m_package, signature, with_payload(key, 1, 0, "ED")).is_error());
}

}
}
