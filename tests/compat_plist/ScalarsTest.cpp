// The XML reader's scalar parsers, called directly: <integer>, <real>,
// <date> and <data> texts, well formed and not, at the edges of what each
// takes (the values plistlib reads, the limits of 64 bits, the calendar).

#include "plist/PropertyListScalars.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using zavcf::plist::IntegerRead;
using Kind = ZAVCFNumber::Kind;

// One row of the integer table. The kind and bits are compared only when ok is true, so Int64 and
// 0 in the failing rows are fillers. The bits hold the value as 64 raw bits, a negative in two's
// complement: -7 is expected as uint64_t(-7), which is 2^64 - 7.
struct IntegerCase {
    std::string text;
    bool ok;
    Kind kind;
    uint64_t bits;
};

// The rows pin where one kind gives way to the next: 2^63 - 1 is still Int64, 2^63 is UInt64, and
// 2^64 fails. On the negative side -2^63 is the last text taken. A sign may not follow 0x or
// another sign.
TEST(Scalars, IntegersReadAsPlistlibReadsThem)
{
    const IntegerCase cases[] = {
        {"0", true, Kind::Int64, 0},
        {"42", true, Kind::Int64, 42},
        {"+7", true, Kind::Int64, 7},
        {"-7", true, Kind::Int64, uint64_t(-7)},
        {" \t12\r\n", true, Kind::Int64, 12},
        {"0x1F", true, Kind::Int64, 31},
        {"0XfF", true, Kind::Int64, 255},
        {"0xFFFFFFFFFFFFFFFF", true, Kind::UInt64, UINT64_MAX},
        // Eight digits at once, and the digits after them.
        {"12345678", true, Kind::Int64, 12345678},
        {"1701716000", true, Kind::Int64, 1701716000},
        {"000000000000000001", true, Kind::Int64, 1},
        {"123456789012345678", true, Kind::Int64, 123456789012345678},
        {"9223372036854775807", true, Kind::Int64, INT64_MAX},
        {"9223372036854775808", true, Kind::UInt64, uint64_t(INT64_MAX) + 1},
        {"18446744073709551615", true, Kind::UInt64, UINT64_MAX},
        {"-9223372036854775808", true, Kind::Int64, uint64_t(INT64_MIN)},
        {"18446744073709551616", false, Kind::Int64, 0},
        {"-9223372036854775809", false, Kind::Int64, 0},
        {"0x10000000000000000", false, Kind::Int64, 0},
        {"", false, Kind::Int64, 0},
        {" ", false, Kind::Int64, 0},
        {"-", false, Kind::Int64, 0},
        {"0x", false, Kind::Int64, 0},
        {"0x-1", false, Kind::Int64, 0},
        {"+-1", false, Kind::Int64, 0},
        {"1 2", false, Kind::Int64, 0},
        {"1.0", false, Kind::Int64, 0},
        {"12g", false, Kind::Int64, 0},
        // Around the plain form read first (digits from end to end, no
        // leading 0 but a lone one, at most 18 digits) and the forms it
        // leaves to the full reading.
        {"7", true, Kind::Int64, 7},
        {"00", true, Kind::Int64, 0},
        {"0123", true, Kind::Int64, 123},
        {"0x0", true, Kind::Int64, 0},
        {"7 ", true, Kind::Int64, 7},
        {"\t7", true, Kind::Int64, 7},
        {"999999999999999999", true, Kind::Int64, 999999999999999999},
        {"1000000000000000000", true, Kind::Int64, 1000000000000000000},
        {"1x2", false, Kind::Int64, 0},
        {"9-", false, Kind::Int64, 0},
        {"12345678x", false, Kind::Int64, 0},
    };
    for (const IntegerCase &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        IntegerRead read;
        // A wrong verdict ends the whole test here, so the rows after it are not run; the trace
        // above names the text at fault.
        ASSERT_EQ(zavcf::plist::parseInteger(c.text, read), c.ok);
        // For a refused text only the return value counts; what the call leaves in read is not
        // checked.
        if (!c.ok) continue;
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.bits, c.bits);
    }
}

// Every decimal text of every length up to 19 digits reads back as the
// number it was written from, and any byte that is not a digit, at any
// place (inside the first eight, the second eight or the rest), fails it.
TEST(Scalars, EveryDigitOfADecimalIntegerCounts)
{
    // Grows by one digit a turn: 1, 12, 123, and at the tenth turn 1234567890, since 10 % 10 is 0.
    // The leading 1 keeps the text exactly as long as digits, and at 19 digits the value is still
    // below INT64_MAX.
    uint64_t value = 0;
    for (int digits = 1; digits <= 19; ++digits) {
        value = value * 10 + static_cast<uint64_t>(digits % 10);
        const std::string text = std::to_string(value);
        ASSERT_EQ(text.size(), static_cast<size_t>(digits));
        IntegerRead read;
        ASSERT_TRUE(zavcf::plist::parseInteger(text, read)) << text;
        EXPECT_EQ(read.bits, value) << text;
        // The bad bytes sit close to the digits: '/' and ':' are the ASCII neighbours of '0' and
        // '9', and 0xb9 is '9' with its top bit set, so a check that masks or is off by one would
        // let them through.
        for (size_t at = 0; at < text.size(); ++at)
            for (char bad : {'/', ':', 'a', ' ', '\0', '\x80', '\xb9'}) {
                std::string broken = text;
                // Overwriting in place keeps the length, so a zero byte lands inside the text and
                // does not end it.
                broken[at] = bad;
                // White space at either end is allowed; inside, nothing.
                if (bad == ' ' && (at == 0 || at + 1 == text.size())) continue;
                EXPECT_FALSE(zavcf::plist::parseInteger(broken, read))
                    << text << " with byte " << int(static_cast<unsigned char>(bad)) << " at "
                    << at;
            }
    }
}

// One row of the table for reals; value is compared only when ok is true.
struct RealCase {
    std::string text;
    bool ok;
    double value;
};

// Too large an exponent reads as infinity and too small a one as zero, both successes. Yet 5000
// ones must fail, though that number is also beyond a double, so overflow alone does not decide
// the outcome.
TEST(Scalars, RealsReadAsPythonsFloatReadsThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    const RealCase cases[] = {
        {"1.5", true, 1.5},
        {"-0.25", true, -0.25},
        {" 2.5\n", true, 2.5},
        {"+.5", true, 0.5},
        {"5.", true, 5.0},
        {"1e3", true, 1000.0},
        {"1E-3", true, 0.001},
        {"2.5e+2", true, 250.0},
        {"1e999", true, inf},
        {"-1e999", true, -inf},
        {"1e-999", true, 0.0},
        {"inf", true, inf},
        {"-Infinity", true, -inf},
        {"+INF", true, inf},
        {"", false, 0},
        {".", false, 0},
        {"-", false, 0},
        {"e5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"1.2.3", false, 0},
        {"0x10", false, 0},
        {"infinit", false, 0},
        {"1 0", false, 0},
        {std::string(5000, '1'), false, 0},
    };
    for (const RealCase &c : cases) {
        // Cuts the label to 20 characters, which keeps the 5000-digit row from flooding the
        // output.
        SCOPED_TRACE("\"" + c.text.substr(0, 20) + "\"");
        // No row expects -1, so a call that reports success without storing a result is caught.
        double d = -1;
        ASSERT_EQ(zavcf::plist::parseReal(c.text, d), c.ok);
        if (c.ok) {
            // Exact equality: the parser must give the very double the compiler makes of the
            // literal. It cannot tell -0.0 from 0.0.
            EXPECT_EQ(d, c.value);
        }
    }
    // NaN is unequal even to itself, so it cannot go through the table's EXPECT_EQ.
    for (const char *nan : {"nan", "NaN", "-nan", "+NAN"}) {
        double d = 0;
        ASSERT_TRUE(zavcf::plist::parseReal(nan, d)) << nan;
        EXPECT_TRUE(std::isnan(d)) << nan;
        // The sign bit is read directly, as no comparison shows a NaN's sign; only "-nan" expects
        // it set.
        EXPECT_EQ(std::signbit(d), nan[0] == '-') << nan;
    }
}

// One row of the date table; seconds is negative for dates before 2001 and is compared only when
// ok is true.
struct DateCase {
    std::string text;
    bool ok;
    double seconds; // since 2001-01-01 00:00:00 UTC
};

// The time may stop after the day, hour, minute or second, but the closing Z is required and each
// field has its full width. Leap years follow the Gregorian rule: 2000 has a 29 February, 1900
// does not. That day is 307 days before the epoch: itself and the 306 from March to December.
TEST(Scalars, DatesReadAsPlistlibReadsThem)
{
    const DateCase cases[] = {
        {"2001-01-01T00:00:00Z", true, 0},
        {"2001-01-01Z", true, 0},
        {"2001-01-01T01Z", true, 3600},
        {"2001-01-01T01:02Z", true, 3720},
        {"2001-01-01T01:02:03Z", true, 3723},
        {" 2001-01-02T00:00:00Z\n", true, 86400},
        {"1970-01-01T00:00:00Z", true, -978307200},
        {"2000-02-29T00:00:00Z", true, -86400 * 307},
        {"0001-01-01T00:00:00Z", true, -63113904000},
        {"9999-12-31T23:59:59Z", true, 252423993599},
        {"2001-02-29T00:00:00Z", false, 0},
        {"1900-02-29T00:00:00Z", false, 0},
        {"2001-13-01T00:00:00Z", false, 0},
        {"2001-00-01T00:00:00Z", false, 0},
        {"2001-01-32T00:00:00Z", false, 0},
        {"2001-01-01T24:00:00Z", false, 0},
        {"2001-01-01T00:60:00Z", false, 0},
        {"2001-01-01T00:00:60Z", false, 0},
        {"0000-01-01T00:00:00Z", false, 0},
        {"2001-01-01T00:00:00", false, 0},
        {"2001-01-01T00:00:00ZZ", false, 0},
        {"2001-01-01 00:00:00Z", false, 0},
        {"2001-1-01T00:00:00Z", false, 0},
        {"2001-01-01T0:00:00Z", false, 0},
        {"2001-01-01T00:00:00+01:00", false, 0},
        {"", false, 0},
    };
    for (const DateCase &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        double at = -1;
        ASSERT_EQ(zavcf::plist::parseDate(c.text, at), c.ok);
        if (c.ok) {
            // Whole seconds of this size are exact in a double, so no tolerance is needed.
            EXPECT_EQ(at, c.seconds);
        }
    }
}

// One row of the base64 table. The bytes are a std::string because it carries its length, which
// lets a row expect zero bytes.
struct DataCase {
    std::string text;
    bool ok;
    std::string bytes;
};

// Padding may be left out, but if present it must fill the group of four and end the text: "TQ"
// and "TQ==" both give "M", "TQ=" fails. One character left over fails too, as its 6 bits cannot
// make a byte.
TEST(Scalars, DataReadsBase64WithWhiteSpaceAnywhere)
{
    const DataCase cases[] = {
        {"", true, ""},
        {"TWFu", true, "Man"},
        {"TWE=", true, "Ma"},
        {"TQ==", true, "M"},
        {"TWE", true, "Ma"},
        {"TQ", true, "M"},
        {"AAAA", true, std::string(3, '\0')},
        {"/+/+", true, "\xff\xef\xfe"},
        {" T W\nF u\t\r", true, "Man"},
        {"TWFu\nTWFu", true, "ManMan"},
        {"TQ= =", true, "M"},
        {"T", false, ""},
        {"TWFuT", false, ""},
        {"TQ=", false, ""},
        {"TQ===", false, ""},
        {"TWE==", false, ""},
        {"TQ==TQ==", false, ""},
        {"=TWFu", false, ""},
        {"TW!u", false, ""},
        {"TW-u", false, ""},
        {"TW_u", false, ""},
    };
    for (const DataCase &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // Starts with one byte already in place, to tell appending from replacing.
        std::vector<uint8_t> out = {9};
        ASSERT_EQ(zavcf::plist::parseBase64(c.text, out), c.ok);
        if (!c.ok) continue;
        // What was there stays; the bytes come after it.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], 9);
        EXPECT_EQ(std::string(out.begin() + 1, out.end()), c.bytes);
    }
}

TEST(Scalars, WhiteSpaceIsXMLsFourCharacters)
{
    // The counter is an int because an 8-bit type would never reach 256 and the loop would not
    // end.
    for (int c = 0; c < 256; ++c) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        EXPECT_EQ(zavcf::plist::isXMLSpace(static_cast<char>(c)), space) << c;
    }
    EXPECT_EQ(zavcf::plist::trim(" \t\r\n a b \n"), "a b");
    // Vertical tab and form feed count as space for std::isspace, but must stay here.
    EXPECT_EQ(zavcf::plist::trim("\v1\f"), "\v1\f");
    EXPECT_EQ(zavcf::plist::trim(" \n "), "");
}

} // namespace
