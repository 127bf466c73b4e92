/*
 * Checks a package against a minisign signature and public key, each passed as base64 of the whole
 * text file. Both files take the same path: base64 decode, UTF-8 check, split into lines, then
 * base64 decode of the payload line, whose first two bytes name the algorithm and next eight the
 * key id. verify_signature compares the key ids and checks the package, or its BLAKE2b digest for
 * "ED", against the signature. It then checks the global signature over the signature bytes
 * followed by the trusted comment.
 */
#include "src/lib/updater/minisign.h"

#include <base/error_or.h>
#include <base/utf8.h>

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::updater {

namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view unsupported_algorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view not_utf8 = "failed to decode signature: the signature must be valid base64 and must be the base64 form of the update package's signature file";
constexpr std::string_view trusted_prefix = "trusted comment: ";

base::Error fail(std::string_view text) { return base::Error::from(std::string(text)); }

bool sodium_ready()
{
    // A function-local static is initialised once even with concurrent callers, so sodium_init
    // runs at most once per process; it returns -1 only on failure.
    static bool const ready = sodium_init() >= 0;
    return ready;
}

base::ErrorOr<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    // Base64 decodes to at most three bytes per four characters, plus room for a final partial
    // group; the vector is cut to the real length afterwards.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    char const* end = nullptr;
    // Requiring end to reach the end of the input rejects trailing non-base64 text; for
    // "not*base64" decoding stops at '*', so the error names offset 3.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0
        || end != text.data() + text.size())
        return base::Error::from("invalid base64 at offset " + std::to_string((end ? end : text.data()) - text.data()));
    out.resize(length);
    return out;
}

// Outer layer: base64 of a UTF-8 text file.
base::ErrorOr<std::string> decode_text_file(std::string_view base64)
{
    std::vector<std::uint8_t> bytes;
    bytes = TRY(decode_base64(base64));
    std::string text(bytes.begin(), bytes.end());
    if (!base::is_valid_utf8(text))
        return fail(not_utf8);
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    // Only line ends go: blanks belong to the signed trusted comment.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::vector<std::string_view> lines;
    if (text.empty())
        return lines;
    // Each pass takes the text up to the next '\n' and drops any '\r' before it, so CRLF files
    // split like LF ones, while blanks and tabs stay: "a\r\nb \r\n" gives "a" and "b ".
    while (true) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            return lines;
        text.remove_prefix(end + 1);
    }
}

struct PublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key {};
};

enum class SignedData {
    Package,
    Blake2bDigest,
};

struct Signature {
    SignedData signed_data { SignedData::Package };
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, crypto_sign_BYTES> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature {};
};

base::ErrorOr<PublicKey> decode_public_key(std::string_view base64)
{
    std::string text;
    text = TRY(decode_text_file(base64));
    auto lines = split_lines(text);
    if (lines.size() < 2)
        return fail(invalid_encoding);
    auto bytes = decode_base64(lines[1]);
    // The key line must decode to exactly 42 bytes: 2 algorithm bytes, the 8-byte key id at offset
    // 2 and the 32-byte public key at offset 10.
    if (bytes.is_error() || bytes.value().size() != 42)
        return fail(invalid_encoding);
    auto const& raw = bytes.value();
    // Either "Ed" or "ED" is accepted here; the signing mode is taken from the signature alone.
    if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D'))
        return fail(unsupported_algorithm);
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
    return key;
}

base::ErrorOr<Signature> decode_signature(std::string_view base64)
{
    std::string text;
    text = TRY(decode_text_file(base64));
    auto lines = split_lines(text);
    // Exactly four lines: untrusted comment, which is never examined, signature payload, trusted
    // comment and global signature.
    if (lines.size() != 4)
        return fail(invalid_encoding);

    auto main = decode_base64(lines[1]);
    // 74 bytes: 2 algorithm bytes, the 8-byte key id at offset 2 and the 64-byte signature at
    // offset 10.
    if (main.is_error() || main.value().size() != 74)
        return fail(invalid_encoding);
    if (!lines[2].starts_with(trusted_prefix))
        return fail(invalid_encoding);
    auto global = decode_base64(lines[3]);
    if (global.is_error() || global.value().size() != crypto_sign_BYTES)
        return fail(invalid_encoding);

    auto const& raw = main.value();
    Signature signature;
    if (raw[0] == 'E' && raw[1] == 'd')
        signature.signed_data = SignedData::Package;
    else if (raw[0] == 'E' && raw[1] == 'D')
        signature.signed_data = SignedData::Blake2bDigest;
    else
        return fail(unsupported_algorithm);
    std::memcpy(signature.key_id.data(), raw.data() + 2, 8);
    std::memcpy(signature.signature.data(), raw.data() + 10, signature.signature.size());
    // Everything after the prefix is kept, trailing blanks included, because the global signature
    // covers exactly these bytes.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::memcpy(signature.global_signature.data(), global.value().data(), signature.global_signature.size());
    return signature;
}

}

base::ErrorOr<void> verify_signature(std::span<std::uint8_t const> package, std::string_view signature_base64,
    std::string_view public_key_base64)
{
    if (!sodium_ready())
        return base::Error::from("libsodium could not be initialised");

    PublicKey key;
    key = TRY(decode_public_key(public_key_base64));
    Signature signature;
    signature = TRY(decode_signature(signature_base64));

    // Checked before any signature work, so a mismatched key gets its own message rather than the
    // generic verification failure.
    if (key.key_id != signature.key_id)
        return fail("The signature was created with a different key than the one provided");

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest {};
    std::span<std::uint8_t const> message = package;
    if (signature.signed_data == SignedData::Blake2bDigest) {
        // Unkeyed crypto_generichash with crypto_generichash_BYTES_MAX output is the 64-byte
        // BLAKE2b digest that prehashed signatures sign.
        crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return fail("The signature verification failed");

    // The trusted comment is bound to the signature by the global signature.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    // The signature's 64 bytes and the comment's bytes are joined with no separator.
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(), key.key.data()) != 0)
        return fail("The signature verification failed");
    return {};
}

}
