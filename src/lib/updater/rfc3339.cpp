/*
 * Parses and formats RFC 3339 date-times as DateTime. Parsing has two stages: a Reader cursor
 * checks the fixed layout field by field, each step with its own message, and only after the whole
 * text is consumed are the numbers range-checked. Formatting writes the fields back with a zero
 * offset as "Z" and the fraction trimmed of trailing zeros.
 */
#include "src/lib/updater/rfc3339.h"

#include <base/error_or.h>

#include <cstdio>

namespace velmora::updater {

namespace {

base::Error fail(std::string text) { return base::Error::from(std::move(text)); }

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Expects month in 1..12; parse_rfc3339 checks the month before the day, which keeps days[month -
// 1] within the table.
int days_in_month(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

class Reader {
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    // Exactly `width` digits.
    base::ErrorOr<int> digits(std::size_t width)
    {
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            if (m_pos >= m_text.size())
                return fail("premature end of input");
            char c = m_text[m_pos];
            if (c < '0' || c > '9')
                return fail("invalid character, expected a digit");
            value = value * 10 + (c - '0');
            ++m_pos;
        }
        return value;
    }

    // An alternative of 0 means none, so literal('T', 't') accepts either case and literal(':')
    // only the colon.
    base::ErrorOr<void> literal(char expected, char alternative = 0)
    {
        if (m_pos >= m_text.size())
            return fail("premature end of input");
        char c = m_text[m_pos];
        if (c != expected && (alternative == 0 || c != alternative))
            return fail(std::string("invalid character, expected '") + expected + "'");
        ++m_pos;
        return {};
    }

    bool peek_is(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    bool at_end() const { return m_pos >= m_text.size(); }
    // No bounds check; it is only called after peek_is or peek_digit has found a character.
    char next() { return m_text[m_pos++]; }
    bool peek_digit() const { return m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; }

private:
    std::string_view m_text;
    std::size_t m_pos { 0 };
};

}

base::ErrorOr<DateTime> parse_rfc3339(std::string_view text)
{
    Reader reader(text);
    DateTime time;
    time.year = TRY(reader.digits(4));
    TRY(reader.literal('-'));
    time.month = TRY(reader.digits(2));
    TRY(reader.literal('-'));
    time.day = TRY(reader.digits(2));
    TRY(reader.literal('T', 't'));
    time.hour = TRY(reader.digits(2));
    TRY(reader.literal(':'));
    time.minute = TRY(reader.digits(2));
    TRY(reader.literal(':'));
    time.second = TRY(reader.digits(2));

    if (reader.peek_is('.')) {
        reader.next();
        if (!reader.peek_digit())
            return fail("invalid character, expected a digit");
        // At most nine digits are kept, then scaled up: ".5" reads 5 with count 1 and eight
        // multiplications give 500000000; ".1234567891" keeps 123456789.
        int count = 0;
        while (reader.peek_digit()) {
            char c = reader.next();
            // Beyond nanoseconds the digits are read but dropped.
            if (count < 9)
                time.nanosecond = time.nanosecond * 10 + static_cast<std::uint32_t>(c - '0');
            ++count;
        }
        for (; count < 9; ++count)
            time.nanosecond *= 10;
    }

    // Checked first so that text ending right after the seconds reports premature end of input
    // rather than a missing 'Z'.
    if (reader.at_end())
        return fail("premature end of input");
    if (reader.peek_is('Z') || reader.peek_is('z')) {
        reader.next();
    } else if (reader.peek_is('+') || reader.peek_is('-')) {
        int sign = reader.next() == '-' ? -1 : 1;
        int hours = 0;
        int minutes = 0;
        hours = TRY(reader.digits(2));
        TRY(reader.literal(':'));
        minutes = TRY(reader.digits(2));
        if (hours > 23)
            return fail("offset hour out of range");
        if (minutes > 59)
            return fail("offset minute out of range");
        // "+05:30" gives 330 and "-08:00" gives -480; "-00:00" gives 0, which formats as "Z".
        time.offset_minutes = sign * (hours * 60 + minutes);
    } else {
        return fail("invalid character, expected 'Z' or an offset");
    }
    if (!reader.at_end())
        return fail("trailing input");

    if (time.month < 1 || time.month > 12)
        return fail("month out of range");
    if (time.day < 1 || time.day > days_in_month(time.year, time.month))
        return fail("day out of range");
    if (time.hour > 23)
        return fail("hour out of range");
    if (time.minute > 59)
        return fail("minute out of range");
    // 60 is a leap second.
    if (time.second > 60)
        return fail("second out of range");
    return time;
}

base::ErrorOr<std::string> format_rfc3339(DateTime const& time)
{
    // %04d gives exactly four digits only for years 0..9999.
    if (time.year < 0 || time.year > 9999)
        return fail("Failed to format date");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month, time.day, time.hour, time.minute, time.second);
    std::string text = buffer;
    if (time.nanosecond != 0) {
        std::snprintf(buffer, sizeof buffer, "%09u", time.nanosecond);
        std::string fraction = buffer;
        // For 500000000 "%09u" gives "500000000", trimmed to "5"; 1 gives "000000001" and keeps
        // all nine digits.
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.' + fraction;
    }
    if (time.offset_minutes == 0) {
        text += 'Z';
    } else {
        // Hours and minutes come from the magnitude so neither carries a sign: -330 becomes
        // "-05:30".
        int magnitude = time.offset_minutes < 0 ? -time.offset_minutes : time.offset_minutes;
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", time.offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
        text += buffer;
    }
    return text;
}

}
