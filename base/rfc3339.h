#pragma once
// RFC 3339 date-times with a numeric offset (the "date-time" production).
//
// Accepted: YYYY-MM-DD, "T", "t" or one space, hh:mm:ss, an optional fraction
// of any length, then "Z", "z" or +hh:mm / -hh:mm. Calendar values are
// checked (month lengths, leap years). Leap-second policy: second 60 is
// accepted only where a leap second can be inserted, that is when the time
// converted to UTC is 23:59:60 on the last day of a month; it is kept as
// given. The offset and the fraction digits are kept, so writing the value
// back denotes the same instant with the same offset.
#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pensly {

struct DateTime {
    int year = 1970;       // 0..9999
    int month = 1;         // 1..12
    int day = 1;           // 1..31
    int hour = 0;          // 0..23
    int minute = 0;        // 0..59
    int second = 0;        // 0..60
    std::string fraction;  // fraction-of-second digits, trailing zeros removed
    int offsetMinutes = 0; // local time minus UTC, -1439..1439

    bool operator==(const DateTime&) const = default;

    // Seconds since 1970-01-01T00:00:00Z (a leap second counts as the
    // following second, as POSIX time does).
    std::int64_t unixSeconds() const;
};

Result<DateTime> parseRfc3339(std::string_view text);

// YYYY-MM-DDThh:mm:ss[.fraction] then "Z" for a zero offset, else +hh:mm/-hh:mm.
std::string formatRfc3339(const DateTime& value);

} // namespace pensly
