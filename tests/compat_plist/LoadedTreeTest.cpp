// A loaded tree's arrays and dictionaries hold their elements in their own
// allocation. Each is still an object of its own: a node kept after its
// tree is released stays whole, a mutable one grows past the size it was
// read with and shrinks again like any other, and copies are independent.

#include <gtest/gtest.h>

#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

#include "PlistHelpers.hpp"

using plisttest::parse;
using zav::CFRef;

namespace {

std::string plist(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>";
}

std::string describe(CFTypeRef cf)
{
    CFRef<CFStringRef> d(CFCopyDescription(cf));
    return d ? zavcf::str(d.get())->utf8 : std::string("<NULL>");
}

std::string text(CFTypeRef cf)
{
    return zavcf::isType(cf, zavcf::kTypeIDString) ? zavcf::str(cf)->utf8 : std::string("<?>");
}

CFStringRef makeUTF8(const std::string &s)
{
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}

const std::string kTree = plist("<dict>"
                                "<key>apps</key><array>"
                                "<dict><key>name</key><string>one</string>"
                                "<key>code</key><integer>7</integer></dict>"
                                "<dict><key>name</key><string>two</string>"
                                "<key>list</key><array><string>a</string><string>b</string>"
                                "<array/><dict/></array></dict>"
                                "</array>"
                                "<key>flag</key><true/>"
                                "</dict>");

// Every node a caller may keep, kept past the tree's release: what each
// holds and says of itself is what it held and said inside the tree, and
// nothing outlives the last reference.
TEST(LoadedTree, NodesKeptAfterTheTreeIsReleasedStayWhole)
{
    const long before = ZAVCompatGetLiveObjectCount();
    for (CFOptionFlags m : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                            kCFPropertyListMutableContainersAndLeaves}) {
        SCOPED_TRACE(m);
        std::vector<CFTypeRef> kept;
        std::vector<std::string> said;
        std::vector<CFHashCode> hashes;
        {
            auto tree = parse(kTree, m);
            ASSERT_TRUE(tree);
            auto root = static_cast<CFDictionaryRef>(tree.get());
            auto apps = static_cast<CFArrayRef>(CFDictionaryGetValue(root, CFSTR("apps")));
            ASSERT_EQ(CFArrayGetCount(apps), 2);
            auto second = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(apps, 1));
            auto list = static_cast<CFArrayRef>(CFDictionaryGetValue(second, CFSTR("list")));
            ASSERT_EQ(CFArrayGetCount(list), 4);
            kept = {apps, second, list, CFArrayGetValueAtIndex(list, 0),
                    CFArrayGetValueAtIndex(list, 2), CFArrayGetValueAtIndex(list, 3),
                    CFArrayGetValueAtIndex(apps, 0)};
            for (CFTypeRef k : kept) {
                CFRetain(k);
                said.push_back(describe(k));
                hashes.push_back(CFHash(k));
            }
        }
        // The tree is gone; a second load gives equal nodes to compare with.
        auto again = parse(kTree, m);
        auto apps = static_cast<CFArrayRef>(
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(again.get()), CFSTR("apps")));
        auto second = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(apps, 1));
        EXPECT_TRUE(CFEqual(kept[0], apps));
        EXPECT_TRUE(CFEqual(kept[1], second));
        EXPECT_TRUE(CFEqual(kept[2], CFDictionaryGetValue(second, CFSTR("list"))));
        EXPECT_EQ(text(kept[3]), "a");
        EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(kept[4])), 0);
        EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(kept[5])), 0);
        auto first = static_cast<CFDictionaryRef>(kept[6]);
        EXPECT_EQ(text(CFDictionaryGetValue(first, CFSTR("name"))), "one");
        SInt64 code = 0;
        ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(first, CFSTR("code"))),
                                     kCFNumberSInt64Type, &code));
        EXPECT_EQ(code, 7);
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(describe(kept[i]), said[i]) << i;
            EXPECT_EQ(CFHash(kept[i]), hashes[i]) << i;
        }
        // Released in another order than they were kept: each node lets go
        // of only what it holds.
        for (size_t i = kept.size(); i-- > 0;)
            CFRelease(kept[i]);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

// A mutable loaded container against a std::vector model: appended past
// the size it was read with (onto the heap), inserted into at the front,
// set, removed from down to empty, emptied at once and filled again.
TEST(LoadedTree, MutableArraysGrowPastTheirReadSizeAndShrink)
{
    const long before = ZAVCompatGetLiveObjectCount();
    struct Case {
        const char *body;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"<array/>", {}},
        {"<array><string>r0</string></array>", {"r0"}},
        {"<array><string>r0</string><string>r1</string><string>r2</string></array>",
         {"r0", "r1", "r2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        auto tree = parse(plist(c.body), kCFPropertyListMutableContainers);
        ASSERT_TRUE(tree);
        auto a = static_cast<CFMutableArrayRef>(const_cast<void *>(tree.get()));
        std::vector<std::string> model = c.read;
        auto expectModel = [&](const char *step) {
            ASSERT_EQ(CFArrayGetCount(a), static_cast<CFIndex>(model.size())) << step;
            for (size_t i = 0; i < model.size(); ++i)
                EXPECT_EQ(text(CFArrayGetValueAtIndex(a, static_cast<CFIndex>(i))), model[i])
                    << step << " at " << i;
        };
        expectModel("as read");
        for (int i = 0; i < 40; ++i) {
            CFRef<CFStringRef> s(makeUTF8("n" + std::to_string(i)));
            if (i % 3 == 0) {
                CFArrayInsertValueAtIndex(a, 0, s.get());
                model.insert(model.begin(), zavcf::str(s.get())->utf8);
            } else {
                CFArrayAppendValue(a, s.get());
                model.push_back(zavcf::str(s.get())->utf8);
            }
        }
        expectModel("grown");
        CFRef<CFStringRef> middle(makeUTF8("middle"));
        CFArraySetValueAtIndex(a, 5, middle.get());
        model[5] = "middle";
        expectModel("set");
        while (model.size() > 2) {
            const size_t at = model.size() / 2;
            CFArrayRemoveValueAtIndex(a, static_cast<CFIndex>(at));
            model.erase(model.begin() + static_cast<ptrdiff_t>(at));
        }
        expectModel("shrunk");
        CFArrayRemoveAllValues(a);
        model.clear();
        expectModel("emptied");
        for (int i = 0; i < 9; ++i) {
            CFRef<CFStringRef> s(makeUTF8("m" + std::to_string(i)));
            CFArrayAppendValue(a, s.get());
            model.push_back(zavcf::str(s.get())->utf8);
        }
        expectModel("filled again");
        EXPECT_EQ(CFGetRetainCount(middle.get()), 1) << "the removed value was let go of";
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

// The same for dictionaries, past the size at which lookups go through an
// index: every key found, removed keys gone, the order kept.
TEST(LoadedTree, MutableDictionariesGrowPastTheirReadSizeAndShrink)
{
    const long before = ZAVCompatGetLiveObjectCount();
    for (const char *body : {"<dict/>", "<dict><key>r0</key><string>v0</string></dict>",
                             "<dict><key>r0</key><string>v0</string><key>r1</key>"
                             "<string>v1</string><key>r2</key><string>v2</string></dict>"}) {
        SCOPED_TRACE(body);
        auto tree = parse(plist(body), kCFPropertyListMutableContainers);
        ASSERT_TRUE(tree);
        auto d = static_cast<CFMutableDictionaryRef>(const_cast<void *>(tree.get()));
        std::vector<std::pair<std::string, std::string>> model;
        for (CFIndex i = 0; i < CFDictionaryGetCount(d); ++i)
            model.emplace_back("r" + std::to_string(i), "v" + std::to_string(i));
        auto expectModel = [&](const char *step) {
            ASSERT_EQ(CFDictionaryGetCount(d), static_cast<CFIndex>(model.size())) << step;
            std::vector<const void *> keys(model.size()), values(model.size());
            CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
            for (size_t i = 0; i < model.size(); ++i) {
                EXPECT_EQ(text(keys[i]), model[i].first) << step << " at " << i;
                EXPECT_EQ(text(values[i]), model[i].second) << step << " at " << i;
                CFRef<CFStringRef> k(makeUTF8(model[i].first));
                EXPECT_EQ(text(CFDictionaryGetValue(d, k.get())), model[i].second)
                    << step << " looking up " << model[i].first;
            }
        };
        expectModel("as read");
        for (int i = 0; i < 40; ++i) {
            CFRef<CFStringRef> k(makeUTF8("k" + std::to_string(i)));
            CFRef<CFStringRef> v(makeUTF8("w" + std::to_string(i)));
            CFDictionarySetValue(d, k.get(), v.get());
            model.emplace_back(zavcf::str(k.get())->utf8, zavcf::str(v.get())->utf8);
        }
        expectModel("grown");
        std::vector<std::string> removed;
        for (size_t i = model.size(); i-- > 0;)
            if (i % 2 == 0) {
                CFRef<CFStringRef> k(makeUTF8(model[i].first));
                CFDictionaryRemoveValue(d, k.get());
                removed.push_back(model[i].first);
                model.erase(model.begin() + static_cast<ptrdiff_t>(i));
            }
        expectModel("shrunk");
        for (const std::string &r : removed) {
            CFRef<CFStringRef> gone(makeUTF8(r));
            EXPECT_FALSE(CFDictionaryContainsKey(d, gone.get())) << r;
        }
        CFDictionaryRemoveAllValues(d);
        model.clear();
        expectModel("emptied");
        CFRef<CFStringRef> k(makeUTF8("again")), v(makeUTF8("value"));
        CFDictionaryAddValue(d, k.get(), v.get());
        model.emplace_back("again", "value");
        expectModel("filled again");
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

// Copies of loaded containers, shallow and deep, mutable and not: equal
// to the original when made, their own afterwards, and alive without it.
TEST(LoadedTree, CopiesOfLoadedContainersAreTheirOwn)
{
    const long before = ZAVCompatGetLiveObjectCount();
    for (CFOptionFlags m : {kCFPropertyListImmutable, kCFPropertyListMutableContainers}) {
        SCOPED_TRACE(m);
        auto tree = parse(kTree, m);
        ASSERT_TRUE(tree);
        auto root = static_cast<CFDictionaryRef>(tree.get());
        auto apps = static_cast<CFArrayRef>(CFDictionaryGetValue(root, CFSTR("apps")));
        const std::string rootSaid = describe(root);
        CFRef<CFMutableDictionaryRef> rootCopy(CFDictionaryCreateMutableCopy(nullptr, 0, root));
        CFRef<CFMutableArrayRef> appsCopy(CFArrayCreateMutableCopy(nullptr, 0, apps));
        CFRef<CFPropertyListRef> deep(
            CFPropertyListCreateDeepCopy(nullptr, root, kCFPropertyListMutableContainers));
        ASSERT_TRUE(rootCopy && appsCopy && deep);
        EXPECT_TRUE(CFEqual(rootCopy.get(), root));
        EXPECT_EQ(CFHash(rootCopy.get()), CFHash(root));
        EXPECT_TRUE(CFEqual(appsCopy.get(), apps));
        EXPECT_TRUE(CFEqual(deep.get(), root));
        EXPECT_EQ(describe(deep.get()), rootSaid);

        // Changing a copy leaves the original as read.
        CFRef<CFStringRef> extra(makeUTF8("extra"));
        CFDictionarySetValue(rootCopy.get(), extra.get(), extra.get());
        CFArrayRemoveValueAtIndex(appsCopy.get(), 0);
        CFArrayAppendValue(appsCopy.get(), extra.get());
        auto deepApps = static_cast<CFMutableArrayRef>(const_cast<void *>(CFDictionaryGetValue(
            static_cast<CFDictionaryRef>(deep.get()), CFSTR("apps"))));
        CFArrayRemoveAllValues(deepApps);
        EXPECT_EQ(CFDictionaryGetCount(root), 2);
        EXPECT_EQ(CFArrayGetCount(apps), 2);
        EXPECT_EQ(describe(root), rootSaid);

        // The original gone, the copies still hold what they were given.
        CFRetain(apps);
        tree.reset();
        ASSERT_EQ(CFArrayGetCount(appsCopy.get()), 2);
        EXPECT_EQ(CFArrayGetValueAtIndex(appsCopy.get(), 0), CFArrayGetValueAtIndex(apps, 1));
        EXPECT_EQ(CFArrayGetValueAtIndex(appsCopy.get(), 1), extra.get());
        EXPECT_EQ(CFDictionaryGetValue(rootCopy.get(), CFSTR("apps")), apps);
        EXPECT_EQ(CFDictionaryGetCount(rootCopy.get()), 3);
        CFRelease(apps);
        EXPECT_EQ(CFArrayGetCount(deepApps), 0);
    }
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

} // namespace

namespace {

// The records of one loaded tree, let go of on several threads at once
// while the tree itself is released: every node is freed once, whichever
// thread lets go of it last, and nothing is left.
TEST(LoadedTree, NodesReleasedOnSeveralThreads)
{
    const long before = ZAVCompatGetLiveObjectCount();
    std::string body = "<array>";
    for (int i = 0; i < 3000; ++i)
        body += "<dict><key>name</key><string>r" + std::to_string(i) +
                "</string><key>list</key><array><integer>" + std::to_string(i) +
                "</integer></array></dict>";
    body += "</array>";
    const std::string doc = plist(body);
    for (int round = 0; round < 4; ++round) {
        auto tree = parse(doc, round % 2 ? kCFPropertyListMutableContainers
                                         : kCFPropertyListImmutable);
        ASSERT_TRUE(tree);
        auto records = static_cast<CFArrayRef>(tree.get());
        ASSERT_EQ(CFArrayGetCount(records), 3000);
        constexpr int kThreads = 4;
        std::vector<std::vector<CFTypeRef>> shares(kThreads);
        for (CFIndex i = 0; i < 3000; ++i) {
            auto record = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(records, i));
            CFTypeRef list = CFDictionaryGetValue(record, CFSTR("list"));
            shares[static_cast<size_t>(i * 7 % kThreads)].push_back(CFRetain(record));
            shares[static_cast<size_t>(i * 5 % kThreads)].push_back(CFRetain(list));
        }
        std::vector<std::thread> threads;
        for (auto &share : shares)
            threads.emplace_back([&share] {
                for (CFTypeRef n : share) {
                    if (CFGetTypeID(n) == CFArrayGetTypeID()) {
                        EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(n)), 1);
                    }
                    CFRelease(n);
                }
            });
        tree.reset();
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before) << "round " << round;
    }
}

// A value kept from each of many small documents (a call remembers every
// bundle's version text from its Info.plist) holds its own few bytes, not
// the memory of the document it came from: 2,000 of them stay far below
// what 2,000 blocks of a large document's reader would pin (64 MB).
TEST(LoadedTree, ValuesKeptFromSmallDocumentsHoldOnlyThemselves)
{
    const long before = ZAVCompatGetLiveObjectCount();
    std::vector<CFTypeRef> kept;
    const size_t heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
    for (int i = 0; i < 2000; ++i) {
        auto tree = parse(plist("<dict><key>CFBundleIdentifier</key><string>com.example.app" +
                                std::to_string(i) +
                                "</string><key>CFBundleShortVersionString</key><string>1." +
                                std::to_string(i) + "</string></dict>"),
                          kCFPropertyListImmutable);
        ASSERT_TRUE(tree);
        CFTypeRef version = CFDictionaryGetValue(static_cast<CFDictionaryRef>(tree.get()),
                                                 CFSTR("CFBundleShortVersionString"));
        ASSERT_EQ(text(version), "1." + std::to_string(i));
        kept.push_back(CFRetain(version));
    }
    const size_t heapAfter = mallinfo2().uordblks + mallinfo2().hblkhd;
    EXPECT_LT(heapAfter - std::min(heapAfter, heapBefore), size_t(8) << 20);
    for (CFTypeRef v : kept)
        CFRelease(v);
    EXPECT_EQ(ZAVCompatGetLiveObjectCount(), before);
}

} // namespace
