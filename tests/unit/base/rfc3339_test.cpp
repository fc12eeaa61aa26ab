/*
 * Tests the RFC 3339 date-time parser and writer. Each accepted input is checked for its instant
 * as Unix seconds, its offset in minutes, its normalized written form, and that writing then
 * reparsing gives an equal value. Rejected inputs are checked for their exact message, covering
 * both malformed syntax and field values out of range.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace pensly {
namespace {

TEST(Rfc3339, ParsesAndWritesTheSameInstantAndOffset) {
    struct Case {
        const char* input;
        const char* written;
        // Seconds since the Unix epoch of the UTC instant, so the offset does not change it: 14:30
        // at +02:30 and 07:00 at -05:00 both equal 12:00 UTC and share one value.
        std::int64_t unix;
        // Offset east of UTC in minutes, e.g. +02:30 is 150 and -05:00 is -300; a zero offset
        // reads as 0 in either sign.
        int offsetMinutes;
    };
    // Writing normalizes: lowercase 't' and 'z' and a space separator come back as "T" and "Z",
    // "+00:00" and "-00:00" as "Z", and fractions lose trailing zeros, so ".2500" is written ".25"
    // and ".000" is dropped. A leap second at 23:59:60 UTC has the Unix value of the following
    // midnight.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z", 1714564800, 0},
        {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z", 1714564800, 0},
        {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00Z", 1714564800, 0},
        {"2024-05-01T14:30:00+02:30", "2024-05-01T14:30:00+02:30", 1714564800, 150},
        {"2024-05-01T07:00:00-05:00", "2024-05-01T07:00:00-05:00", 1714564800, -300},
        {"2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00Z", 1714564800, 0},
        {"2024-05-01T12:00:00-00:00", "2024-05-01T12:00:00Z", 1714564800, 0},
        {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.5Z", 1714564800, 0},
        {"2024-05-01T12:00:00.123456789012Z", "2024-05-01T12:00:00.123456789012Z", 1714564800, 0},
        {"2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00Z", 1714564800, 0},
        {"2024-05-01T12:00:00.2500+01:00", "2024-05-01T12:00:00.25+01:00", 1714561200, 60},
        {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0, 0},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", -62167219200, 0},
        {"9999-12-31T23:59:59+23:59", "9999-12-31T23:59:59+23:59", 253402214459, 1439},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 1709164800, 0},
        {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z", 951782400, 0},
        // Leap seconds at 23:59:60 UTC on a month's last day, in any offset.
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z", 1483228800, 0},
        {"2016-12-31T18:59:60-05:00", "2016-12-31T18:59:60-05:00", 1483228800, -300},
        {"2017-01-01T00:59:60+01:00", "2017-01-01T00:59:60+01:00", 1483228800, 60},
    };
    for (const auto& c : cases) {
        auto r = parseRfc3339(c.input);
        ASSERT_TRUE(r) << c.input << ": " << r.error().message;
        EXPECT_EQ(formatRfc3339(*r), c.written) << c.input;
        EXPECT_EQ(r->unixSeconds(), c.unix) << c.input;
        EXPECT_EQ(r->offsetMinutes, c.offsetMinutes) << c.input;
        // Writing is a fixed point.
        auto again = parseRfc3339(formatRfc3339(*r));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *r) << c.input;
    }
}

TEST(Rfc3339, RejectsWithMessages) {
    struct Case {
        const char* input;
        const char* message;
    };
    // Short inputs fail with the generic end-of-input message unless only the offset is missing. A
    // leap second is checked after removing the offset, so local 23:59:60 at +01:00 is 22:59:60
    // UTC and fails, as does :60 in any other minute or on a day that is not the month's last.
    const Case cases[] = {
        {"", "premature end of input"},
        {"2024-05-01", "premature end of input"},
        {"2024-05-01T12:00:00", "premature end of input: missing time zone offset"},
        {"2024-05-01T12:00", "premature end of input"},
        {"2024-05-01T12:00:00.Z", "invalid fraction of second: expected digits"},
        {"24-05-01T12:00:00Z", "invalid year: expected digits"},
        {"2024/05/01T12:00:00Z", "expected '-' after the year"},
        {"2024-5-01T12:00:00Z", "invalid month: expected digits"},
        {"2024-05-01X12:00:00Z", "expected 'T' between date and time"},
        {"2024-05-01T12:00:00+0200", "expected ':' in the time zone offset"},
        {"2024-05-01T12:00:00+02", "premature end of input"},
        {"2024-05-01T12:00:00 UTC", "expected 'Z' or a numeric time zone offset"},
        {"2024-05-01T12:00:00Zjunk", "trailing input after the date-time"},
        {"2024-13-01T12:00:00Z", "month out of range"},
        {"2024-00-01T12:00:00Z", "month out of range"},
        {"2023-02-29T12:00:00Z", "day out of range"},
        {"1900-02-29T12:00:00Z", "day out of range"},
        {"2024-04-31T12:00:00Z", "day out of range"},
        {"2024-05-00T12:00:00Z", "day out of range"},
        {"2024-05-01T24:00:00Z", "hour out of range"},
        {"2024-05-01T12:60:00Z", "minute out of range"},
        {"2024-05-01T12:00:61Z", "second out of range"},
        {"2024-05-01T12:00:00+24:00", "time zone offset out of range"},
        {"2024-05-01T12:00:00+01:60", "time zone offset out of range"},
        {"2024-05-01T12:00:60Z", "leap second outside 23:59:60 UTC at the end of a month"},
        {"2016-12-31T23:59:60+01:00", "leap second outside 23:59:60 UTC at the end of a month"},
        {"2016-12-30T23:59:60Z", "leap second outside 23:59:60 UTC at the end of a month"},
        {"\xEF\xBC\x92\x30\x32\x34-05-01T12:00:00Z", "invalid year: expected digits"},
    };
    for (const auto& c : cases) {
        auto r = parseRfc3339(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().message, c.message) << c.input;
    }
}

} // namespace
} // namespace pensly
