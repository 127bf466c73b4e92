/*
 * Parses Semantic Versioning strings and orders them. A Parser walks the text with one cursor.
 * parse asks it for three dot-separated numbers, then optional dot-separated pre-release
 * identifiers after '-' and build identifiers after '+'. Any leftover character fails with a
 * message naming the part it follows. Numbers are refused for leading zeros or for overflow past
 * uint64. Numeric pre-release identifiers refuse leading zeros, while build identifiers allow
 * them. compare orders by major, minor and patch, then puts a release above its pre-releases, then
 * compares identifier lists through compare_identifiers, with build metadata as the last tiebreak.
 */
#include "src/lib/semver/semver.h"

#include <algorithm>
#include <limits>

namespace velmora::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters, digits and hyphen only. Any other character ends an identifier, and parse then
// reports it as unexpected.
bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier)
{
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// Bytes below 0x20 and DEL are named rather than quoted, so the message stays printable; bytes of
// 0x80 or above are quoted as they are.
std::string describe(char c)
{
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        return "control character";
    return std::string("'") + c + "'";
}

base::Error fail(std::string text) { return base::Error::from(std::move(text)); }

enum class LeadingZeros {
    Refused,
    Allowed,
};

class Parser {
public:
    explicit Parser(std::string_view text)
        : m_text(text)
    {
    }

    // Reads the run of digits at the cursor. The cursor stays moved even when the value is
    // refused, but parse stops at the first error.
    base::ErrorOr<std::uint64_t> number(char const* what)
    {
        auto start = m_pos;
        while (m_pos < m_text.size() && is_digit(m_text[m_pos]))
            ++m_pos;
        if (m_pos == start) {
            if (at_end())
                return fail(std::string("unexpected end of input while parsing ") + what);
            return fail("unexpected character " + describe(m_text[m_pos]) + " while parsing " + what);
        }
        auto digits = m_text.substr(start, m_pos - start);
        // A lone "0" is allowed, while "02" is refused.
        if (digits.size() > 1 && digits[0] == '0')
            return fail(std::string("invalid leading zero in ") + what);
        std::uint64_t value = 0;
        for (char c : digits) {
            auto digit = static_cast<std::uint64_t>(c - '0');
            // The check runs before multiplying: value*10+digit fits only while value <=
            // (max-digit)/10. For "18446744073709551616", the last digit 6 gives the bound
            // 1844674407370955160, and the prior value 1844674407370955161 exceeds it, so the
            // parse fails. With a final 5 the two are equal and the number passes.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return fail(std::string("value of ") + what + " exceeds u64::MAX");
            value = value * 10 + digit;
        }
        return value;
    }

    // Reads identifiers until the character after one is not a dot, and leaves the cursor on that
    // character for the caller to judge.
    base::ErrorOr<std::vector<std::string>> identifiers(char const* what, LeadingZeros leading_zeros)
    {
        std::vector<std::string> result;
        while (true) {
            auto start = m_pos;
            while (m_pos < m_text.size() && is_identifier_char(m_text[m_pos]))
                ++m_pos;
            auto identifier = m_text.substr(start, m_pos - start);
            if (identifier.empty()) {
                // At the end, before '.' or before '+', the segment is reported as empty
                // ("2.4.0-", "rc..1"); any other character is reported as unexpected.
                if (at_end() || m_text[m_pos] == '.' || m_text[m_pos] == '+')
                    return fail(std::string("empty identifier segment in ") + what);
                return fail("unexpected character " + describe(m_text[m_pos]) + " while parsing " + what);
            }
            // Leading zeros are refused only in purely numeric identifiers: "01" fails, while "0"
            // and "0a" pass.
            if (leading_zeros == LeadingZeros::Refused && is_numeric(identifier) && identifier.size() > 1 && identifier[0] == '0')
                return fail(std::string("invalid leading zero in ") + what);
            result.emplace_back(identifier);
            // A stop on any character other than '.' returns successfully, so "rc_1" yields "rc"
            // and parse reports the '_'.
            if (!consume('.'))
                return result;
        }
    }

    bool consume(char c)
    {
        if (at_end() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    base::ErrorOr<void> expect(char c, char const* after)
    {
        if (consume(c))
            return {};
        if (at_end())
            return fail(std::string("unexpected end of input while parsing ") + after);
        return fail("unexpected character " + describe(m_text[m_pos]) + " after " + after);
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    // Callers check at_end() before calling peek().
    char peek() const { return m_text[m_pos]; }

private:
    std::string_view m_text;
    std::size_t m_pos { 0 };
};

// Identifiers never contain '.', so joining with dots rebuilds the text they were read from.
std::string join(std::vector<std::string> const& parts)
{
    std::string text;
    for (auto const& part : parts) {
        if (!text.empty())
            text += '.';
        text += part;
    }
    return text;
}

// Numeric identifiers by value (as digit strings, so any length works), numeric
// below alphanumeric, alphanumeric by ASCII, then the longer list is greater.
std::strong_ordering compare_identifiers(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    auto shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i) {
        bool a_numeric = is_numeric(a[i]);
        bool b_numeric = is_numeric(b[i]);
        if (a_numeric && b_numeric) {
            // Leading zeros are stripped so that digit-string length orders values: "99" against
            // "100" compares 2 digits to 3. Build identifiers "001" and "1" tie, and an all-zero
            // string becomes empty.
            auto strip = [](std::string_view s) {
                auto first = s.find_first_not_of('0');
                return first == std::string_view::npos ? std::string_view {} : s.substr(first);
            };
            auto x = strip(a[i]);
            auto y = strip(b[i]);
            if (auto order = x.size() <=> y.size(); order != 0)
                return order;
            if (auto order = x.compare(y) <=> 0; order != 0)
                return order;
            continue;
        }
        if (a_numeric != b_numeric)
            return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        if (auto order = a[i].compare(b[i]) <=> 0; order != 0)
            return order;
    }
    // When all shared identifiers are equal, the longer list is greater, so "alpha" < "alpha.1".
    return a.size() <=> b.size();
}

}

std::string Version::to_string() const
{
    // Numbers print without leading zeros, which parse refuses anyway, so parsing and then
    // printing gives back the input text.
    auto text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre_release.empty())
        text += '-' + join(pre_release);
    if (!build.empty())
        text += '+' + join(build);
    return text;
}

base::ErrorOr<Version> parse(std::string_view text)
{
    if (text.empty())
        return fail("empty string, expected a semver version");

    Parser parser(text);
    Version version;

    auto major = parser.number("major version number");
    if (major.is_error())
        return major.error();
    version.major = major.value();
    if (auto dot = parser.expect('.', "major version number"); dot.is_error())
        return dot.error();

    auto minor = parser.number("minor version number");
    if (minor.is_error())
        return minor.error();
    version.minor = minor.value();
    if (auto dot = parser.expect('.', "minor version number"); dot.is_error())
        return dot.error();

    auto patch = parser.number("patch version number");
    if (patch.is_error())
        return patch.error();
    version.patch = patch.value();

    // '-' is taken only right after the patch number; anywhere later it is an ordinary identifier
    // character.
    if (parser.consume('-')) {
        auto pre = parser.identifiers("pre-release identifier", LeadingZeros::Refused);
        if (pre.is_error())
            return pre.error();
        version.pre_release = pre.release_value();
    }
    if (parser.consume('+')) {
        auto build = parser.identifiers("build metadata", LeadingZeros::Allowed);
        if (build.is_error())
            return build.error();
        version.build = build.release_value();
    }
    // The message names the last part read: "2.4.0 " reports after the patch version number, and
    // "2.4.0-rc_1" after the pre-release identifier.
    if (!parser.at_end())
        return fail("unexpected character " + describe(parser.peek()) + " after " + (version.build.empty() ? (version.pre_release.empty() ? "patch version number" : "pre-release identifier") : "build metadata"));
    return version;
}

std::strong_ordering compare(Version const& a, Version const& b)
{
    if (auto order = a.major <=> b.major; order != 0)
        return order;
    if (auto order = a.minor <=> b.minor; order != 0)
        return order;
    if (auto order = a.patch <=> b.patch; order != 0)
        return order;
    // A release ranks above its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // When both lists are empty they compare equal here and fall through to build metadata.
    if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0)
        return order;
    // Then build metadata decides: none is lowest.
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    // Build identifiers follow the same rules, so "+10" ranks above "+2" and numbers rank below
    // letters.
    return compare_identifiers(a.build, b.build);
}

}
