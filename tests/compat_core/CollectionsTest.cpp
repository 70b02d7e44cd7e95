// Arrays and dictionaries, mutable and immutable: the type callbacks retain
// what a collection holds and release it when it lets go, removal keeps the
// order of the rest, string keys match exactly.
#include "CoreFixture.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using CollectionsTest = CoreTest;

TEST_F(CollectionsTest, ArraysRetainWhatTheyHoldAndReleaseWhatTheyLetGo)
{
    CFRef<CFStringRef> a(makeUTF8("a")), b(makeUTF8("b")), c(makeUTF8("c"));
    {
        CFRef<CFMutableArrayRef> list(
            CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(list.get(), a.get());
        CFArrayAppendValue(list.get(), b.get());
        CFArrayAppendValue(list.get(), c.get());
        CFArrayAppendValue(list.get(), a.get());
        EXPECT_EQ(CFGetRetainCount(a.get()), 3);
        EXPECT_EQ(CFGetRetainCount(b.get()), 2);

        // Removal moves the later elements down by one and releases the one.
        CFArrayRemoveValueAtIndex(list.get(), 1);
        ASSERT_EQ(CFArrayGetCount(list.get()), 3);
        EXPECT_EQ(CFArrayGetValueAtIndex(list.get(), 0), a.get());
        EXPECT_EQ(CFArrayGetValueAtIndex(list.get(), 1), c.get());
        EXPECT_EQ(CFArrayGetValueAtIndex(list.get(), 2), a.get());
        EXPECT_EQ(CFGetRetainCount(b.get()), 1);
        EXPECT_EQ(CFArrayGetValueAtIndex(list.get(), 3), nullptr) << "past the end";
        EXPECT_EQ(CFArrayGetValueAtIndex(list.get(), -1), nullptr);
        CFArrayRemoveValueAtIndex(list.get(), 3); // nothing there: no change
        EXPECT_EQ(CFArrayGetCount(list.get()), 3);

        // An immutable copy holds its own references and cannot change.
        CFRef<CFArrayRef> frozen(CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, list.get()));
        const void *values[] = {c.get(), b.get()};
        CFRef<CFArrayRef> made(
            CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks));
        EXPECT_EQ(CFGetRetainCount(b.get()), 2);
        CFArrayAppendValue(const_cast<CFMutableArrayRef>(made.get()), a.get());
        EXPECT_EQ(CFArrayGetCount(made.get()), 2) << "an immutable array is not changed";
        EXPECT_TRUE(CFEqual(frozen.get(), list.get()));
        EXPECT_FALSE(CFEqual(made.get(), list.get()));
    }
    // Every reference the collections took is given back.
    EXPECT_EQ(CFGetRetainCount(a.get()), 1);
    EXPECT_EQ(CFGetRetainCount(b.get()), 1);
    EXPECT_EQ(CFGetRetainCount(c.get()), 1);
}

TEST_F(CollectionsTest, DictionariesRetainKeysAndValuesAndReplaceByKey)
{
    CFRef<CFStringRef> v1(makeUTF8("one")), v2(makeUTF8("two"));
    CFRef<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    {
        // The key is an equal string made separately: lookups go by value.
        CFRef<CFStringRef> key(makeUTF8("name"));
        CFDictionarySetValue(d.get(), key.get(), v1.get());
        EXPECT_EQ(CFGetRetainCount(key.get()), 2);
    }
    EXPECT_EQ(CFGetRetainCount(v1.get()), 2);
    EXPECT_EQ(CFDictionaryGetValue(d.get(), CFSTR("name")), v1.get());
    EXPECT_TRUE(CFDictionaryContainsKey(d.get(), CFSTR("name")));
    EXPECT_FALSE(CFDictionaryContainsKey(d.get(), CFSTR("Name"))) << "keys match with case";
    EXPECT_EQ(CFDictionaryGetValue(d.get(), CFSTR("Name")), nullptr);

    CFDictionarySetValue(d.get(), CFSTR("name"), v2.get()); // replaces, releasing the old value
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 1);
    EXPECT_EQ(CFDictionaryGetValue(d.get(), CFSTR("name")), v2.get());
    EXPECT_EQ(CFGetRetainCount(v1.get()), 1);
    EXPECT_EQ(CFGetRetainCount(v2.get()), 2);

    CFDictionarySetValue(d.get(), CFSTR("other"), v1.get());
    const void *keys[2] = {}, *values[2] = {};
    CFDictionaryGetKeysAndValues(d.get(), keys, values);
    std::map<std::string, CFTypeRef> seen;
    for (int i = 0; i < 2; ++i)
        seen[utf8(static_cast<CFStringRef>(keys[i]))] = values[i];
    EXPECT_EQ(seen.size(), 2u) << "every key once";
    EXPECT_EQ(seen["name"], v2.get());
    EXPECT_EQ(seen["other"], v1.get());

    CFDictionaryRemoveValue(d.get(), CFSTR("name"));
    EXPECT_EQ(CFGetRetainCount(v2.get()), 1);
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 1);
    CFDictionaryRemoveValue(d.get(), CFSTR("absent")); // no change
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 1);

    // An immutable dictionary is not changed.
    const void *k[] = {CFSTR("k")}, *v[] = {v1.get()};
    CFRef<CFDictionaryRef> frozen(CFDictionaryCreate(kCFAllocatorDefault, k, v, 1,
                                                     &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(frozen.get()), CFSTR("x"), v2.get());
    EXPECT_EQ(CFDictionaryGetCount(frozen.get()), 1);
    EXPECT_EQ(CFGetRetainCount(v1.get()), 3);
}

// Without callbacks a collection holds raw pointers: it takes no reference
// and, freed, gives none back; with callbacks on one side of a dictionary
// only, only that side is retained and released.
TEST_F(CollectionsTest, OnlyTheSidesWithCallbacksAreRetained)
{
    CFRef<CFStringRef> k1(makeUTF8("k1")), k2(makeUTF8("k2")), v1(makeUTF8("v1")),
        v2(makeUTF8("v2"));
    const void *keys[] = {k1.get(), k2.get()};
    const void *values[] = {v1.get(), v2.get()};
    struct Case {
        bool keys, values;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true},
                         Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "keys " << c.keys << " values " << c.values);
        {
            CFRef<CFDictionaryRef> d(CFDictionaryCreate(
                kCFAllocatorDefault, keys, values, 2,
                c.keys ? &kCFTypeDictionaryKeyCallBacks : nullptr,
                c.values ? &kCFTypeDictionaryValueCallBacks : nullptr));
            CFRef<CFMutableDictionaryRef> m(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0,
                                                                          d.get()));
            EXPECT_EQ(CFGetRetainCount(k1.get()), c.keys ? 3 : 1);
            EXPECT_EQ(CFGetRetainCount(v2.get()), c.values ? 3 : 1);
            EXPECT_EQ(CFDictionaryGetValue(m.get(), k2.get()), v2.get());
        }
        EXPECT_EQ(CFGetRetainCount(k1.get()), 1);
        EXPECT_EQ(CFGetRetainCount(k2.get()), 1);
        EXPECT_EQ(CFGetRetainCount(v1.get()), 1);
        EXPECT_EQ(CFGetRetainCount(v2.get()), 1);
    }
    for (const bool retains : {true, false}) {
        {
            CFRef<CFArrayRef> a(CFArrayCreate(kCFAllocatorDefault, values, 2,
                                              retains ? &kCFTypeArrayCallBacks : nullptr));
            EXPECT_EQ(CFGetRetainCount(v1.get()), retains ? 2 : 1);
        }
        EXPECT_EQ(CFGetRetainCount(v1.get()), 1) << retains;
    }
}

// A small dictionary finds a string key by its text, every byte of it: keys
// of one length that differ in a single byte, at every position of texts of
// 0 to 40 bytes, are told apart (by CFDictionaryGetValue and by
// CFDictionaryGetValueIfPresent), beside a key that is not a string.
TEST_F(CollectionsTest, StringKeysDifferingInOneByteAreToldApart)
{
    const int seven = 7;
    CFRef<CFNumberRef> numberKey(CFNumberCreate(nullptr, kCFNumberIntType, &seven));
    CFRef<CFStringRef> numberValue(makeUTF8("number"));
    auto make = [](const std::string &text) {
        return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                       static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                       false);
    };
    for (size_t length = 0; length <= 40; ++length) {
        std::string base;
        for (size_t k = 0; k < length; ++k)
            base += static_cast<char>('a' + k % 26);
        for (size_t at = 0; at < std::max<size_t>(length, 1); ++at) {
            SCOPED_TRACE(testing::Message() << "length " << length << " byte " << at);
            // The entry differs from the base at byte `at` (a longer text
            // when the base is empty); `absent` differs there too, otherwise.
            std::string variant = base, absent = base;
            if (length == 0) {
                variant = "x";
                absent = "y";
            } else {
                variant[at] = 'X';
                absent[at] = 'Y';
            }
            CFRef<CFStringRef> baseKey(make(base)), variantKey(make(variant));
            CFRef<CFStringRef> baseValue(makeUTF8("base")), variantValue(makeUTF8("variant"));
            const void *keys[] = {variantKey.get(), numberKey.get(), baseKey.get()};
            const void *values[] = {variantValue.get(), numberValue.get(), baseValue.get()};
            CFRef<CFDictionaryRef> d(CFDictionaryCreate(nullptr, keys, values, 3,
                                                        &kCFTypeDictionaryKeyCallBacks,
                                                        &kCFTypeDictionaryValueCallBacks));
            // Equal strings made apart: found by their text.
            CFRef<CFStringRef> askBase(make(base)), askVariant(make(variant)),
                askAbsent(make(absent)), askLonger(make(base + "a"));
            EXPECT_EQ(CFDictionaryGetValue(d.get(), askBase.get()), baseValue.get());
            EXPECT_EQ(CFDictionaryGetValue(d.get(), askVariant.get()), variantValue.get());
            EXPECT_EQ(CFDictionaryGetValue(d.get(), askAbsent.get()), nullptr);
            EXPECT_EQ(CFDictionaryGetValue(d.get(), askLonger.get()), nullptr);
            EXPECT_EQ(CFDictionaryGetValue(d.get(), numberKey.get()), numberValue.get());
            const void *got = nullptr;
            EXPECT_TRUE(CFDictionaryGetValueIfPresent(d.get(), askVariant.get(), &got));
            EXPECT_EQ(got, variantValue.get());
            EXPECT_FALSE(CFDictionaryGetValueIfPresent(d.get(), askAbsent.get(), &got));
        }
    }
}

// Past a few entries a dictionary looks keys up through an index: it must
// stay right through every kind of change.
TEST_F(CollectionsTest, LargeDictionaryAgreesWithAModelThroughChanges)
{
    CFRef<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    std::map<std::string, int> model;
    auto set = [&](const std::string &key, int value) {
        CFRef<CFStringRef> k(makeUTF8(key.c_str()));
        CFRef<CFNumberRef> n(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value));
        CFDictionarySetValue(d.get(), k.get(), n.get());
        model[key] = value;
    };
    auto remove = [&](const std::string &key) {
        CFRef<CFStringRef> k(makeUTF8(key.c_str()));
        CFDictionaryRemoveValue(d.get(), k.get());
        model.erase(key);
    };
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(CFDictionaryGetCount(d.get()), static_cast<CFIndex>(model.size()));
        for (int i = 0; i < 300; ++i) {
            const std::string key = "App " + std::to_string(i);
            CFRef<CFStringRef> k(makeUTF8(key.c_str()));
            auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(d.get(), k.get()));
            auto it = model.find(key);
            if (it == model.end()) {
                EXPECT_EQ(n, nullptr) << key;
                continue;
            }
            SInt32 value = -1;
            ASSERT_TRUE(n) << key;
            ASSERT_TRUE(CFNumberGetValue(n, kCFNumberSInt32Type, &value));
            EXPECT_EQ(value, it->second) << key;
        }
    };
    for (int i = 0; i < 200; ++i)
        set("App " + std::to_string(i), i);
    check("filled");
    for (int i = 0; i < 200; i += 3)
        remove("App " + std::to_string(i));
    check("after removals");
    for (int i = 0; i < 300; i += 2)
        set("App " + std::to_string(i), 1000 + i);
    check("after replacing and adding");
    CFRef<CFMutableDictionaryRef> copy(
        CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, d.get()));
    EXPECT_TRUE(CFEqual(copy.get(), d.get()));
    const CFIndex copied = static_cast<CFIndex>(model.size());
    CFDictionaryRemoveAllValues(d.get());
    model.clear();
    check("emptied");
    EXPECT_EQ(CFDictionaryGetCount(copy.get()), copied) << "the copy keeps its own entries";
}

} // namespace
