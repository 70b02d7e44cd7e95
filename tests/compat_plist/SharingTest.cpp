// The reader shares equal immutable values (keys, strings of an immutable
// tree, integers) between the places of a document that hold them. Sharing
// must never merge values that differ, never share what the caller may
// change, and never leak or free too early.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlistHelpers.hpp"

using plisttest::parse;

namespace {

std::string plist(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>";
}

const ZAVCFArray *array(CFTypeRef tree)
{
    return static_cast<const ZAVCFArray *>(tree);
}

TEST(ReaderSharing, EqualImmutableValuesAreOneObjectAndStayCorrect)
{
    auto tree = parse(plist("<array><dict><key>name</key><string>Record</string></dict>"
                            "<dict><key>name</key><string>Record</string></dict>"
                            "<integer>7</integer><integer>7</integer></array>"));
    ASSERT_TRUE(tree);
    auto *a = array(tree.get());
    auto *d0 = static_cast<const ZAVCFDictionary *>(a->values[0]);
    auto *d1 = static_cast<const ZAVCFDictionary *>(a->values[1]);
    EXPECT_EQ(d0->entries[0].first, d1->entries[0].first);
    EXPECT_EQ(d0->entries[0].second, d1->entries[0].second);
    EXPECT_EQ(a->values[2], a->values[3]);
    EXPECT_EQ(zavcf::str(d1->entries[0].second)->utf8, "Record");
    // Each place holds its own reference.
    EXPECT_EQ(CFGetRetainCount(a->values[2]), 2);
}

// Texts of one length that agree in their first and last eight bytes, and
// integers of equal bits but another kind, are different values.
TEST(ReaderSharing, DifferentValuesAreNeverMerged)
{
    const std::vector<std::string> texts = {
        "aaaaaaaaXbbbbbbbb", "aaaaaaaaYbbbbbbbb", "short", "shorT", "", "aaaaaaaaXbbbbbbbb"};
    std::string body = "<array>";
    for (const auto &t : texts)
        body += "<string>" + t + "</string>";
    body += "<integer>-1</integer><integer>18446744073709551615</integer>"
            "<integer>0</integer><integer>0x0</integer></array>";
    auto tree = parse(plist(body));
    ASSERT_TRUE(tree);
    auto *a = array(tree.get());
    ASSERT_EQ(a->values.size(), texts.size() + 4);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(zavcf::str(a->values[i])->utf8, texts[i]) << i;
    EXPECT_NE(a->values[0], a->values[1]);

    const size_t n = texts.size();
    SInt64 minusOne = 0;
    ASSERT_TRUE(
        CFNumberGetValue(static_cast<CFNumberRef>(a->values[n]), kCFNumberSInt64Type, &minusOne));
    EXPECT_EQ(minusOne, -1);
    EXPECT_NE(a->values[n], a->values[n + 1]);
    auto *big = static_cast<const ZAVCFNumber *>(a->values[n + 1]);
    EXPECT_EQ(big->kind, ZAVCFNumber::Kind::UInt64);
    EXPECT_EQ(big->u, UINT64_MAX);
    EXPECT_EQ(a->values[n + 2], a->values[n + 3]);
}

// A document with far more distinct keys and values than the reader keeps
// at hand: every entry keeps its own key and value.
TEST(ReaderSharing, ManyDistinctEntriesReadBackExactly)
{
    std::string body = "<dict>";
    for (int i = 0; i < 2000; ++i)
        body += "<key>k" + std::to_string(i) + "</key><string>v" + std::to_string(i % 700) +
                "</string>";
    body += "</dict>";
    auto tree = parse(plist(body));
    ASSERT_TRUE(tree);
    auto *d = static_cast<CFDictionaryRef>(tree.get());
    ASSERT_EQ(CFDictionaryGetCount(d), 2000);
    for (int i = 0; i < 2000; i += 37) {
        zav::CFRef<CFStringRef> key(CFStringCreateWithCString(
            nullptr, ("k" + std::to_string(i)).c_str(), kCFStringEncodingUTF8));
        CFTypeRef v = CFDictionaryGetValue(d, key.get());
        ASSERT_TRUE(v) << i;
        EXPECT_EQ(zavcf::str(v)->utf8, "v" + std::to_string(i % 700));
    }
}

// Leaves a caller may change are never shared: changing one changes no other.
TEST(ReaderSharing, MutableLeavesAreTheirOwn)
{
    auto tree = parse(plist("<array><string>same</string><string>same</string></array>"),
                      kCFPropertyListMutableContainersAndLeaves);
    ASSERT_TRUE(tree);
    auto *a = array(tree.get());
    ASSERT_NE(a->values[0], a->values[1]);
    CFStringAppendCString(zavcf::mstr(a->values[0]), "!", kCFStringEncodingUTF8);
    EXPECT_EQ(zavcf::str(a->values[0])->utf8, "same!");
    EXPECT_EQ(zavcf::str(a->values[1])->utf8, "same");
}

// Every object of a tree goes with it, on success and on failure midway.
TEST(ReaderSharing, NothingOutlivesTheTreeOrAFailedParse)
{
    const long before = ZAVCompatGetLiveObjectCount();
    {
        auto tree = parse(plist("<dict><key>a</key><integer>1</integer><key>b</key>"
                                "<integer>1</integer><key>a</key><string>x</string></dict>"));
        ASSERT_TRUE(tree);
        EXPECT_GT(ZAVCompatGetLiveObjectCount(), before);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
    std::string error;
    auto failed = parse(plist("<dict><key>a</key><integer>1</integer><key>b</key>"
                              "<array><integer>1</integer><string>x</string><bogus/></array>"),
                        kCFPropertyListImmutable, &error);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

} // namespace
