// Copies of the record structures and the preparation of an element of the
// installation-information reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.hpp"
#include "records/Records.hpp"

namespace {

// Fills records with known byte patterns, runs the copy and prepare functions on them and compares
// raw bytes, so padding and reserved fields count as much as named ones. The copy tests also pin
// the return value, which is the destination pointer even when nothing is copied. The preparation
// tests share a fixture whose SetUp dirties a guarded element before each call, and the expect
// helpers then tell cleared, untouched and overrun bytes apart.
ZAVRec patternRecord(unsigned char seed)
{
    ZAVRec r;
    auto *bytes = reinterpret_cast<unsigned char *>(&r);
    for (size_t i = 0; i < sizeof r; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i);
    return r;
}

TEST(RecCopy, CopiesAllFiftySixBytesIncludingReserved)
{
    ZAVRec source = patternRecord(1);
    ZAVRec destination;
    // Zero matches none of the source's bytes, which run from 1 to 56, so a byte the copy skips
    // fails the comparison.
    memset(&destination, 0, sizeof destination);
    EXPECT_EQ(ZAVRecCopy(&source, &destination), &destination);
    EXPECT_EQ(memcmp(&source, &destination, sizeof source), 0);
}

TEST(RecCopy, NullSourceOrDestinationCopiesNothing)
{
    ZAVRec destination = patternRecord(7);
    const ZAVRec before = destination;
    EXPECT_EQ(ZAVRecCopy(nullptr, &destination), &destination);
    EXPECT_EQ(memcmp(&before, &destination, sizeof before), 0);

    ZAVRec source = patternRecord(3);
    EXPECT_EQ(ZAVRecCopy(&source, nullptr), nullptr);
    EXPECT_EQ(ZAVRecCopy(nullptr, nullptr), nullptr);
}

TEST(RecWithAppCopy, CopiesWholeElementAndCarriesVersionString)
{
    ZAVRecWithApp source;
    auto *bytes = reinterpret_cast<unsigned char *>(&source);
    for (size_t i = 0; i < sizeof source; ++i)
        bytes[i] = static_cast<unsigned char>(0x40 + i);
    CFStringRef text = CFSTR("4.2.0");
    // The pattern also filled this pointer with garbage, so a real string replaces it. A CFSTR
    // constant needs no release, however many elements share it.
    source.versionString = text;

    ZAVRecWithApp destination;
    memset(&destination, 0, sizeof destination);
    EXPECT_EQ(ZAVRecWithAppCopy(&source, &destination), &destination);
    EXPECT_EQ(memcmp(&source, &destination, sizeof source), 0);
    EXPECT_EQ(destination.versionString, text);

    ZAVRecWithApp untouched = destination;
    EXPECT_EQ(ZAVRecWithAppCopy(nullptr, &destination), &destination);
    EXPECT_EQ(memcmp(&untouched, &destination, sizeof untouched), 0);
    EXPECT_EQ(ZAVRecWithAppCopy(&source, nullptr), nullptr);
}

// The element sits between guard bytes so that a write past its end shows.
struct Guarded {
    unsigned char before[16];
    ZAVRecWithApp element;
    unsigned char after[16];
};

class RecWithAppMake : public ::testing::Test {
  protected:
    void SetUp() override
    {
        memset(&g_, 0xA5, sizeof g_);
        // Non-empty values go into the three installation fields, so that finding them cleared
        // later proves the call did it.
        g_.element.installed = 1;
        memcpy(g_.element.installedVersion, "420 ", 4);
        g_.element.versionString = CFSTR("left over");
        zavtest::clearSyslogLines();
    }
    void expectGuardsIntact()
    {
        // ASSERT_EQ leaves only this helper at the first bad byte; the calling test goes on.
        for (unsigned char b : g_.before)
            ASSERT_EQ(b, 0xA5);
        for (unsigned char b : g_.after)
            ASSERT_EQ(b, 0xA5);
    }
    void expectInstallationCleared()
    {
        EXPECT_EQ(g_.element.installed, 0);
        EXPECT_EQ(memcmp(g_.element.installedVersion, "\0\0\0\0", 4), 0);
        EXPECT_EQ(g_.element.versionString, nullptr);
    }
    void expectRecordUntouched()
    {
        const auto *rec = reinterpret_cast<const unsigned char *>(&g_.element.rec);
        for (size_t i = 0; i < sizeof(ZAVRec); ++i)
            ASSERT_EQ(rec[i], 0xA5) << "rec byte " << i;
    }
    Guarded g_;
};

TEST_F(RecWithAppMake, CopiesNameAndClearsInstallationOnly)
{
    ZAVRecWithAppMake(&g_.element, "MirelloGallery");
    EXPECT_STREQ(g_.element.appName, "MirelloGallery");
    expectInstallationCleared();
    expectRecordUntouched();
    expectGuardsIntact();
}

TEST_F(RecWithAppMake, NamesByLength)
{
    // The limit is 31 characters: with its terminator such a name takes 32 bytes, and one of 32
    // characters would need 33.
    struct Case {
        size_t length;
        bool fits;
    } const cases[] = {{0, true}, {1, true}, {31, true}, {32, false}, {33, false}, {200, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        // Dirties the element again, since the previous round left it cleared and the checks below
        // would pass without the call doing anything.
        SetUp();
        std::string name(c.length, 'n');
        ZAVRecWithAppMake(&g_.element, name.c_str());
        // A name that does not fit is refused, never cut into another name.
        EXPECT_STREQ(g_.element.appName, c.fits ? name.c_str() : "");
        expectInstallationCleared();
        expectRecordUntouched();
        expectGuardsIntact();
    }
}

TEST_F(RecWithAppMake, NullNameGivesEmptyName)
{
    ZAVRecWithAppMake(&g_.element, nullptr);
    // The name field was all 0xA5 before, so an empty string here means a terminator was written
    // to its first byte.
    EXPECT_STREQ(g_.element.appName, "");
    expectInstallationCleared();
    expectRecordUntouched();
}

TEST_F(RecWithAppMake, NullElementWritesGotoLine)
{
    ZAVRecWithAppMake(nullptr, "x");
    // SetUp emptied the captured lines, so the one counted here comes from this call.
    EXPECT_EQ(zavtest::countLine(zavtest::takeSyslogLines(), "ZAVRecWithAppMake", 1450), 1);
}

} // namespace
