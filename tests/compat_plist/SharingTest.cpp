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

// Shared values go on arriving while the reader's list of open children
// grows: a key, an integer and a string, each seen once before, meet that
// list full at some count of integers between the dictionaries (every count
// up to 600), and each lands in its place, once.
TEST(ReaderSharing, SharedValuesFillEveryPlaceWhileTheReaderGrows)
{
    const std::string dict =
        "<dict><key>a</key><integer>1</integer><key>b</key><string>x</string></dict>";
    for (CFOptionFlags mutability :
         {kCFPropertyListImmutable, kCFPropertyListMutableContainersAndLeaves})
        for (size_t lead = 0; lead <= 600; ++lead) {
            SCOPED_TRACE(std::to_string(lead) + " integers between, mutability " +
                         std::to_string(mutability));
            const long before = ZAVCompatGetLiveObjectCount();
            {
                std::string body = "<array>" + dict;
                for (size_t i = 0; i < lead; ++i)
                    body += "<integer>7</integer>";
                for (int i = 0; i < 3; ++i)
                    body += dict;
                body += "</array>";
                auto tree = parse(plist(body), mutability);
                ASSERT_TRUE(tree);
                auto *top = array(tree.get());
                ASSERT_EQ(top->values.size(), lead + 4);
                for (size_t i = 1; i <= lead; ++i) {
                    SInt64 got = 0;
                    ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(top->values[i]),
                                                 kCFNumberSInt64Type, &got));
                    ASSERT_EQ(got, 7) << i;
                }
                for (size_t i : {size_t(0), lead + 1, lead + 2, lead + 3}) {
                    auto *d = static_cast<const ZAVCFDictionary *>(top->values[i]);
                    ASSERT_EQ(d->entries.size(), 2u) << i;
                    ASSERT_EQ(zavcf::str(d->entries[0].first)->utf8, "a") << i;
                    SInt64 got = 0;
                    ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(d->entries[0].second),
                                                 kCFNumberSInt64Type, &got));
                    ASSERT_EQ(got, 1) << i;
                    ASSERT_EQ(zavcf::str(d->entries[1].first)->utf8, "b") << i;
                    ASSERT_EQ(zavcf::str(d->entries[1].second)->utf8, "x") << i;
                }
                // Each place holds one reference to what is shared.
                if (lead) {
                    EXPECT_EQ(CFGetRetainCount(top->values[1]), CFIndex(lead));
                }
                auto *d = static_cast<const ZAVCFDictionary *>(top->values[0]);
                EXPECT_EQ(CFGetRetainCount(d->entries[0].first), 4);
                EXPECT_EQ(CFGetRetainCount(d->entries[0].second), 4);
                EXPECT_EQ(CFGetRetainCount(d->entries[1].second),
                          mutability == kCFPropertyListImmutable ? 4 : 1);
            }
            EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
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

namespace {

// The reader counts the references to a shared value as it hands them out
// and settles them when the tree is done; each place must end up holding
// exactly one, also where the document made the reader drop a place midway.
TEST(ReaderSharing, EveryPlaceHoldsOneReferenceAfterTheParse)
{
    struct Case {
        const char *name;
        std::string body;
        size_t place;  // an element of the top array holding the shared value
        CFIndex count; // references to it once the parse is done
    };
    const std::vector<Case> cases = {
        {"repeated", "<array><string>s</string><string>s</string><string>s</string></array>", 0, 3},
        // The first "s" of the dictionary is dropped for the later value of its key.
        {"duplicate key drops a shared value",
         "<array><string>s</string><dict><key>a</key><string>s</string><key>a</key>"
         "<string>t</string></dict><string>s</string></array>",
         0, 2},
        {"shared key of nested dictionaries",
         "<array><integer>5</integer><dict><key>k</key><integer>5</integer></dict>"
         "<dict><key>k</key><integer>5</integer></dict></array>",
         0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const long before = ZAVCompatGetLiveObjectCount();
        CFTypeRef kept = nullptr;
        {
            auto tree = parse(plist(c.body));
            ASSERT_TRUE(tree);
            kept = array(tree.get())->values[c.place];
            EXPECT_EQ(CFGetRetainCount(kept), c.count);
            CFRetain(kept);
        }
        // The tree is gone; the value the caller kept is whole and only its.
        EXPECT_EQ(CFGetRetainCount(kept), 1);
        CFRelease(kept);
        EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
    }
}

// A parse that fails after handing out shared values (a second top-level
// value, a duplicate key that drops one) frees everything exactly once.
TEST(ReaderSharing, FailedParsesAfterSharingFreeEverythingOnce)
{
    const long before = ZAVCompatGetLiveObjectCount();
    for (const char *body :
         {"<string>s</string><string>s</string>",
          "<dict><key>a</key><string>s</string><key>a</key><string>s</string><key>b</key>"
          "</dict>",
          "<array><string>s</string><dict><key>a</key><string>s</string><key>a</key>"
          "<string>s</string></dict><string>s</string><bogus/></array>"}) {
        SCOPED_TRACE(body);
        std::string error;
        auto tree = parse(plist(body), kCFPropertyListImmutable, &error);
        EXPECT_FALSE(tree);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
    }
}

// Freeing a large tree whose leaves the caller still holds in part: the
// held ones survive with their own reference, the rest go.
TEST(ReaderSharing, FreeingATreeKeepsTheLeavesTheCallerHolds)
{
    std::string body = "<array>";
    for (int i = 0; i < 3000; ++i)
        body += "<dict><key>n</key><string>v" + std::to_string(i % 500) +
                "</string><key>i</key>"
                "<integer>" +
                std::to_string(i % 300) + "</integer></dict>";
    body += "</array>";
    const long before = ZAVCompatGetLiveObjectCount();
    std::vector<CFTypeRef> held;
    {
        auto tree = parse(plist(body));
        ASSERT_TRUE(tree);
        auto *a = array(tree.get());
        for (size_t i = 0; i < a->values.size(); i += 97) {
            auto *d = static_cast<const ZAVCFDictionary *>(a->values[i]);
            for (const auto &[k, v] : d->entries) {
                held.push_back(CFRetain(k));
                held.push_back(CFRetain(v));
            }
        }
    }
    for (CFTypeRef v : held)
        EXPECT_GE(CFGetRetainCount(v), 1);
    CFStringRef first = static_cast<CFStringRef>(held[1]);
    EXPECT_EQ(zavcf::str(first)->utf8, "v0");
    for (CFTypeRef v : held)
        CFRelease(v);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

} // namespace
