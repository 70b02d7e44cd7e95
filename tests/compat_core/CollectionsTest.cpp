// Arrays and dictionaries, mutable and immutable: the type callbacks retain
// what a collection holds and release it when it lets go, removal keeps the
// order of the rest, string keys match exactly.
#include "CoreFixture.hpp"

#include <map>
#include <string>
#include <vector>

namespace {

using CollectionsTest = CoreTest;

TEST_F(CollectionsTest, ArraysRetainWhatTheyHoldAndReleaseWhatTheyLetGo)
{
    Ref<CFStringRef> a(makeUTF8("a")), b(makeUTF8("b")), c(makeUTF8("c"));
    {
        Ref<CFMutableArrayRef> list(
            CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(list, a);
        CFArrayAppendValue(list, b);
        CFArrayAppendValue(list, c);
        CFArrayAppendValue(list, a);
        EXPECT_EQ(CFGetRetainCount(a), 3);
        EXPECT_EQ(CFGetRetainCount(b), 2);

        // Removal moves the later elements down by one and releases the one.
        CFArrayRemoveValueAtIndex(list, 1);
        ASSERT_EQ(CFArrayGetCount(list), 3);
        EXPECT_EQ(CFArrayGetValueAtIndex(list, 0), a.get());
        EXPECT_EQ(CFArrayGetValueAtIndex(list, 1), c.get());
        EXPECT_EQ(CFArrayGetValueAtIndex(list, 2), a.get());
        EXPECT_EQ(CFGetRetainCount(b), 1);
        EXPECT_EQ(CFArrayGetValueAtIndex(list, 3), nullptr) << "past the end";
        EXPECT_EQ(CFArrayGetValueAtIndex(list, -1), nullptr);
        CFArrayRemoveValueAtIndex(list, 3); // nothing there: no change
        EXPECT_EQ(CFArrayGetCount(list), 3);

        // An immutable copy holds its own references and cannot change.
        Ref<CFArrayRef> frozen(CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, list));
        const void *values[] = {c.get(), b.get()};
        Ref<CFArrayRef> made(CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks));
        EXPECT_EQ(CFGetRetainCount(b), 2);
        CFArrayAppendValue(const_cast<CFMutableArrayRef>(made.get()), a);
        EXPECT_EQ(CFArrayGetCount(made), 2) << "an immutable array is not changed";
        EXPECT_TRUE(CFEqual(frozen, list));
        EXPECT_FALSE(CFEqual(made, list));
    }
    // Every reference the collections took is given back.
    EXPECT_EQ(CFGetRetainCount(a), 1);
    EXPECT_EQ(CFGetRetainCount(b), 1);
    EXPECT_EQ(CFGetRetainCount(c), 1);
}

TEST_F(CollectionsTest, DictionariesRetainKeysAndValuesAndReplaceByKey)
{
    Ref<CFStringRef> v1(makeUTF8("one")), v2(makeUTF8("two"));
    Ref<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    {
        // The key is an equal string made separately: lookups go by value.
        Ref<CFStringRef> key(makeUTF8("name"));
        CFDictionarySetValue(d, key, v1);
        EXPECT_EQ(CFGetRetainCount(key), 2);
    }
    EXPECT_EQ(CFGetRetainCount(v1), 2);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("name")), v1.get());
    EXPECT_TRUE(CFDictionaryContainsKey(d, CFSTR("name")));
    EXPECT_FALSE(CFDictionaryContainsKey(d, CFSTR("Name"))) << "keys match with case";
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Name")), nullptr);

    CFDictionarySetValue(d, CFSTR("name"), v2); // replaces, releasing the old value
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("name")), v2.get());
    EXPECT_EQ(CFGetRetainCount(v1), 1);
    EXPECT_EQ(CFGetRetainCount(v2), 2);

    CFDictionarySetValue(d, CFSTR("other"), v1);
    const void *keys[2] = {}, *values[2] = {};
    CFDictionaryGetKeysAndValues(d, keys, values);
    std::map<std::string, CFTypeRef> seen;
    for (int i = 0; i < 2; ++i)
        seen[utf8(static_cast<CFStringRef>(keys[i]))] = values[i];
    EXPECT_EQ(seen.size(), 2u) << "every key once";
    EXPECT_EQ(seen["name"], v2.get());
    EXPECT_EQ(seen["other"], v1.get());

    CFDictionaryRemoveValue(d, CFSTR("name"));
    EXPECT_EQ(CFGetRetainCount(v2), 1);
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    CFDictionaryRemoveValue(d, CFSTR("absent")); // no change
    EXPECT_EQ(CFDictionaryGetCount(d), 1);

    // An immutable dictionary is not changed.
    const void *k[] = {CFSTR("k")}, *v[] = {v1.get()};
    Ref<CFDictionaryRef> frozen(CFDictionaryCreate(kCFAllocatorDefault, k, v, 1,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(frozen.get()), CFSTR("x"), v2);
    EXPECT_EQ(CFDictionaryGetCount(frozen), 1);
    EXPECT_EQ(CFGetRetainCount(v1), 3);
}

// Past a few entries a dictionary looks keys up through an index: it must
// stay right through every kind of change.
TEST_F(CollectionsTest, LargeDictionaryAgreesWithAModelThroughChanges)
{
    Ref<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    std::map<std::string, int> model;
    auto set = [&](const std::string &key, int value) {
        Ref<CFStringRef> k(makeUTF8(key.c_str()));
        Ref<CFNumberRef> n(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value));
        CFDictionarySetValue(d, k, n);
        model[key] = value;
    };
    auto remove = [&](const std::string &key) {
        Ref<CFStringRef> k(makeUTF8(key.c_str()));
        CFDictionaryRemoveValue(d, k);
        model.erase(key);
    };
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(CFDictionaryGetCount(d), static_cast<CFIndex>(model.size()));
        for (int i = 0; i < 300; ++i) {
            const std::string key = "App " + std::to_string(i);
            Ref<CFStringRef> k(makeUTF8(key.c_str()));
            auto n = static_cast<CFNumberRef>(CFDictionaryGetValue(d, k));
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
    Ref<CFMutableDictionaryRef> copy(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, d));
    EXPECT_TRUE(CFEqual(copy, d));
    const CFIndex copied = static_cast<CFIndex>(model.size());
    CFDictionaryRemoveAllValues(d);
    model.clear();
    check("emptied");
    EXPECT_EQ(CFDictionaryGetCount(copy), copied) << "the copy keeps its own entries";
}

} // namespace
