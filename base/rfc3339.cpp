/*
 * Reads RFC 3339 date-times in two passes: a Cursor checks the syntax field by field, then
 * calendar and clock ranges are checked on the filled DateTime. daysFromCivil and civilFromDays
 * convert between dates and a day count since 1970-01-01; unixSeconds uses the first, and the
 * leap-second check uses both to find the UTC date of a second-60 value. formatRfc3339 writes the
 * fields back without checking them again.
 */
#include "base/rfc3339.h"

#include <fmt/format.h>

namespace pensly {

namespace {

bool isLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, so February and its leap day fall at the end; for 1970-01-01
    // this gives y=1969, doy=306 and a result of 0.
    y -= m <= 2;
    // 146097 is the number of days in 400 Gregorian years; subtracting 399 makes the division
    // round down for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
};

// Inverse of daysFromCivil: civilFromDays(0) is 1970-01-01, and negative counts give earlier
// dates.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }

    // Exactly `width` digits, stored in `out`.
    Result<void> digits(int& out, std::size_t width, const char* what) {
        // With fewer than width characters left, a non-digit among them is reported first, else
        // the input is just short: "2024-1" gives premature end, "2024-x" gives invalid month.
        if (text.size() - pos < width) {
            for (std::size_t i = pos; i < text.size(); ++i)
                if (text[i] < '0' || text[i] > '9')
                    return fail(fmt::format("invalid {}: expected digits", what));
            return fail("premature end of input");
        }
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            char c = text[pos + i];
            if (c < '0' || c > '9') return fail(fmt::format("invalid {}: expected digits", what));
            value = value * 10 + (c - '0');
        }
        pos += width;
        out = value;
        return ok();
    }

    Result<void> expect(char c, const char* what) {
        if (atEnd()) return fail("premature end of input");
        if (text[pos] != c) return fail(fmt::format("expected {}", what));
        ++pos;
        return ok();
    }
};

} // namespace

std::int64_t DateTime::unixSeconds() const {
    std::int64_t days = daysFromCivil(year, month, day);
    // Second 60 is added like any other, so 23:59:60 lands on the first second of the next day.
    std::int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
    // Offsets are local minus UTC, so 12:00:00+02:00 subtracts 7200 seconds to reach 10:00 UTC.
    return local - std::int64_t{offsetMinutes} * 60;
}

Result<DateTime> parseRfc3339(std::string_view text) {
    Cursor c{text};
    DateTime dt;
    PENSLY_TRY(c.digits(dt.year, 4, "year"));
    PENSLY_TRY(c.expect('-', "'-' after the year"));
    PENSLY_TRY(c.digits(dt.month, 2, "month"));
    PENSLY_TRY(c.expect('-', "'-' after the month"));
    PENSLY_TRY(c.digits(dt.day, 2, "day"));
    if (c.atEnd()) return fail("premature end of input");
    // Checked by hand because three separators are accepted.
    if (char t = c.text[c.pos]; t == 'T' || t == 't' || t == ' ')
        ++c.pos;
    else
        return fail("expected 'T' between date and time");
    PENSLY_TRY(c.digits(dt.hour, 2, "hour"));
    PENSLY_TRY(c.expect(':', "':' after the hour"));
    PENSLY_TRY(c.digits(dt.minute, 2, "minute"));
    PENSLY_TRY(c.expect(':', "':' after the minute"));
    PENSLY_TRY(c.digits(dt.second, 2, "second"));
    if (!c.atEnd() && c.text[c.pos] == '.') {
        ++c.pos;
        std::size_t start = c.pos;
        while (!c.atEnd() && c.text[c.pos] >= '0' && c.text[c.pos] <= '9')
            ++c.pos;
        // A dot must be followed by at least one digit; the number of digits is not limited.
        if (c.pos == start) {
            if (c.atEnd()) return fail("premature end of input");
            return fail("invalid fraction of second: expected digits");
        }
        dt.fraction.assign(c.text.substr(start, c.pos - start));
        // Trailing zeros are dropped so .500 and .5 give equal DateTime values; .000 leaves an
        // empty fraction, which formatRfc3339 omits.
        while (!dt.fraction.empty() && dt.fraction.back() == '0')
            dt.fraction.pop_back();
    }
    if (c.atEnd()) return fail("premature end of input: missing time zone offset");
    char z = c.text[c.pos];
    if (z == 'Z' || z == 'z') {
        ++c.pos;
        dt.offsetMinutes = 0;
    } else if (z == '+' || z == '-') {
        ++c.pos;
        int oh = 0, om = 0;
        PENSLY_TRY(c.digits(oh, 2, "offset hour"));
        PENSLY_TRY(c.expect(':', "':' in the time zone offset"));
        PENSLY_TRY(c.digits(om, 2, "offset minute"));
        // Only the offset's own ranges are checked here; -00:00 is accepted and stored as 0.
        if (oh > 23 || om > 59) return fail("time zone offset out of range");
        dt.offsetMinutes = (z == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
        return fail("expected 'Z' or a numeric time zone offset");
    }
    if (!c.atEnd()) return fail("trailing input after the date-time");

    // Range checks run only after the whole syntax has matched, and month comes before day because
    // daysInMonth indexes its table by month.
    if (dt.month < 1 || dt.month > 12) return fail("month out of range");
    if (dt.day < 1 || dt.day > daysInMonth(dt.year, dt.month)) return fail("day out of range");
    if (dt.hour > 23) return fail("hour out of range");
    if (dt.minute > 59) return fail("minute out of range");
    if (dt.second > 60) return fail("second out of range");
    // Example: 1990-12-31T15:59:60-08:00 probes 15:59:59-08:00, which is 23:59:59 UTC on the 31st,
    // so it is accepted; the same time with Z is refused.
    if (dt.second == 60) {
        // The UTC reading of hh:mm:59 must be 23:59:59 on a month's last day.
        DateTime probe = dt;
        probe.second = 59;
        std::int64_t utc = probe.unixSeconds();
        // The double modulo keeps the second of day in 0..86399 for instants before 1970.
        std::int64_t secondOfDay = ((utc % 86400) + 86400) % 86400;
        Civil date = civilFromDays((utc - secondOfDay) / 86400);
        bool lastDay = date.day == daysInMonth(static_cast<int>(date.year), date.month);
        if (secondOfDay != 86399 || !lastDay)
            return fail("leap second outside 23:59:60 UTC at the end of a month");
    }
    return dt;
}

std::string formatRfc3339(const DateTime& v) {
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", v.year, v.month, v.day,
                                  v.hour, v.minute, v.second);
    if (!v.fraction.empty()) out += "." + v.fraction;
    // A zero offset is always written as Z, so a parsed +00:00 or -00:00 comes back as Z.
    if (v.offsetMinutes == 0) {
        out += 'Z';
    } else {
        int m = v.offsetMinutes < 0 ? -v.offsetMinutes : v.offsetMinutes;
        out += fmt::format("{}{:02}:{:02}", v.offsetMinutes < 0 ? '-' : '+', m / 60, m % 60);
    }
    return out;
}

} // namespace pensly
