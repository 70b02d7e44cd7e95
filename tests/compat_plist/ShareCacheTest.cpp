// The reader's share cache, called directly on objects of the test's own
// that note when they are freed: one object per equal value, the
// references it handed out added to the object's count when it settles
// (flushed, evicted or destroyed), never one too many or too few. And the
// text comparison the string cache uses. (What the reader builds with it is
// tested in SharingTest.)

#include "plist/ShareCache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

struct Counted {
    Counted(int v, std::vector<int> *freedInto) : value(v), freed(freedInto) {}
    void release() const
    {
        if (refCount.fetch_sub(1) == 1) {
            freed->push_back(value);
            delete this;
        }
    }
    mutable std::atomic<int32_t> refCount{1};
    int value;
    std::vector<int> *freed;
};

using Cache = zavcf::plist::ShareCache<Counted, int>;

class ShareCacheTest : public ::testing::Test {
  protected:
    // Values hash to themselves, so that `kSlots` apart is one slot.
    const Counted *get(Cache &cache, int value)
    {
        return cache.get(
            static_cast<size_t>(value), value,
            [this](int v) { return new Counted(v, &freed_); },
            [](const Counted &c, int v) { return c.value == v; });
    }
    std::vector<int> freed_;
};

constexpr int kSlots = static_cast<int>(Cache::kSlots);

TEST_F(ShareCacheTest, EqualValuesAreOneObjectCountedOncePerHandOut)
{
    {
        Cache cache;
        const Counted *a = get(cache, 5);
        EXPECT_EQ(get(cache, 5), a);
        EXPECT_EQ(get(cache, 5), a);
        const Counted *b = get(cache, 6);
        EXPECT_NE(b, a);
        cache.flush();
        // The slot's own reference and the three handed out.
        EXPECT_EQ(a->refCount.load(), 4);
        EXPECT_EQ(b->refCount.load(), 2);
        // Handed out again after a flush: counted from there on.
        EXPECT_EQ(get(cache, 5), a);
        cache.flush();
        EXPECT_EQ(a->refCount.load(), 5);
        for (int i = 0; i < 4; ++i)
            a->release();
        b->release();
        EXPECT_TRUE(freed_.empty()) << "the slots still hold them";
    }
    EXPECT_EQ(freed_, (std::vector<int>{5, 6}));
}

// A value of another slot's hash takes the slot: the object it held keeps
// exactly the references it handed out, and goes with the last of them.
TEST_F(ShareCacheTest, AnEvictedObjectKeepsWhatItHandedOut)
{
    Cache cache;
    const Counted *a = get(cache, 1);
    get(cache, 1);
    const Counted *b = get(cache, 1 + kSlots); // the same slot
    EXPECT_NE(b, a);
    EXPECT_EQ(a->refCount.load(), 2) << "the two handed out, the slot's own given up";
    EXPECT_EQ(get(cache, 1 + kSlots), b);
    const Counted *a2 = get(cache, 1); // made afresh: never merged with b
    EXPECT_NE(a2, a);
    EXPECT_NE(a2, b);
    EXPECT_EQ(b->refCount.load(), 2);
    a->release();
    EXPECT_TRUE(freed_.empty());
    a->release();
    EXPECT_EQ(freed_, std::vector<int>{1});
    b->release();
    b->release();
    EXPECT_EQ(freed_, (std::vector<int>{1, 1 + kSlots}));
    cache.flush();
    a2->release();
    EXPECT_EQ(freed_.size(), 2u) << "the slot still holds the new one";
}

// An object whose references were all settled and given back is freed by
// the slot when it is evicted, or when the cache goes.
TEST_F(ShareCacheTest, TheSlotsOwnReferenceGoesLast)
{
    {
        Cache cache;
        const Counted *a = get(cache, 2);
        const Counted *b = get(cache, 3);
        cache.flush();
        a->release();
        b->release();
        EXPECT_TRUE(freed_.empty());
        const Counted *c = get(cache, 2 + kSlots); // takes a's slot
        EXPECT_EQ(freed_, std::vector<int>{2});
        cache.flush();
        c->release();
        EXPECT_EQ(freed_, std::vector<int>{2});
    }
    // The cache's slots in order: c's, then b's.
    EXPECT_EQ(freed_, (std::vector<int>{2, 2 + kSlots, 3}));
}

// A count that reaches the settling point is settled and goes on: a value
// handed out more than a million times stays one object with every
// reference counted.
TEST_F(ShareCacheTest, ACountThatReachesTheLimitIsSettledAndGoesOn)
{
    const int32_t times = static_cast<int32_t>(Cache::kSettleAt) * 2 + 3;
    {
        Cache cache;
        const Counted *a = get(cache, 7);
        for (int32_t i = 1; i < times; ++i)
            ASSERT_EQ(get(cache, 7), a);
        cache.flush();
        EXPECT_EQ(a->refCount.load(), times + 1);
        a->refCount.fetch_sub(times); // the references handed out, given back
    }
    EXPECT_EQ(freed_, std::vector<int>{7});
}

// Texts of every length up to 40 (both loads of each width, and the
// library call beyond), equal and differing in any one byte.
TEST(SameText, EveryByteOfEveryLengthCounts)
{
    for (size_t n = 0; n <= 40; ++n) {
        std::string a, b;
        for (size_t i = 0; i < n; ++i)
            a += static_cast<char>('a' + i % 26);
        b = a;
        EXPECT_TRUE(zavcf::sameText(a.data(), b.data(), n)) << n;
        for (size_t at = 0; at < n; ++at) {
            std::string c = a;
            c[at] = static_cast<char>(c[at] ^ 0x20);
            EXPECT_FALSE(zavcf::sameText(a.data(), c.data(), n)) << n << " at " << at;
            c[at] = static_cast<char>(c[at] ^ 0x20 ^ 0x01);
            EXPECT_FALSE(zavcf::sameText(a.data(), c.data(), n)) << n << " at " << at;
        }
    }
}

} // namespace
