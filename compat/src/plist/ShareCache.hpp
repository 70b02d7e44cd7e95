// The XML reader's share caches: equal immutable values of a document
// (keys, strings, integers) made once and handed out to every place that
// holds them.
//
// A store repeats itself: every record has the keys "name", "version"...,
// the same codes and often the same names and paths. Immutable values that
// are equal are one object, shared by every place of the document that holds
// them, which saves an object and an allocation per entry. The caches are
// direct-mapped and bounded, so that input without repetition costs no more
// than before.
//
// The references a slot hands out are counted here and added to the
// object's (atomic) count in one step when the slot lets the object go or
// the cache is flushed: an atomic add per shared value was a visible share
// of a load. Until then the object's own count is too low, so nothing the
// reader hands out may be released before flush() — the reader flushes
// before it releases anything and before the tree leaves it.
#pragma once

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"
#include "plist/PropertyListScalars.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zavcf::plist {

template <typename T, typename Value> class ShareCache {
  public:
    ShareCache() = default;
    ~ShareCache()
    {
        forEachUsed([](Slot &s) {
            if (s.object) settle(s, true);
        });
    }
    ShareCache(const ShareCache &) = delete;
    ShareCache &operator=(const ShareCache &) = delete;

    // A reference to an object holding `value`, the caller's to release
    // (after flush()).
    template <typename Make, typename Same>
    const T *get(size_t hash, const Value &value, Make make, Same same)
    {
        if (const T *o = hit(hash, value, same)) return o;
        return miss(slots_[hash % kSlots], value, make, same);
    }

    // get() when the slot holds `value`, else null and nothing changed: a
    // path that calls nothing, for the reader's handlers, which go on to
    // get() when it is null.
    template <typename Same> const T *hit(size_t hash, const Value &value, Same same)
    {
        Slot &slot = slots_[hash % kSlots];
        if (slot.object && slot.handedOut < kSettleAt && same(*slot.object, value)) {
            ++slot.handedOut;
            return slot.object;
        }
        return nullptr;
    }

    // Brings every object's count up to date; the slots keep their objects.
    void flush()
    {
        forEachUsed([](Slot &s) {
            if (s.object && s.handedOut) settle(s, false);
        });
    }

    // Lets go of every object: the cache as made (after a flush() or not).
    void clear()
    {
        forEachUsed([](Slot &s) {
            if (s.object) settle(s, true);
        });
        std::memset(used_, 0, sizeof used_);
    }

    // No reference handed out is left uncounted (asserted before a release).
    bool settled() const
    {
        for (const Slot &s : slots_)
            if (s.handedOut) return false;
        return true;
    }

    // A slot per value of the hash modulo kSlots; a count settled once it
    // reaches kSettleAt.
    static constexpr size_t kSlots = 256;
    static constexpr uint32_t kSettleAt = uint32_t(1) << 20;

  private:
    struct Slot {
        const T *object = nullptr;
        uint32_t handedOut = 0;
    };

    template <typename Make, typename Same>
    [[gnu::noinline]] const T *miss(Slot &slot, const Value &value, Make make, Same same)
    {
        if (slot.object && same(*slot.object, value)) {
            // Far below the count's limit, and never reached by a real store.
            settle(slot, false);
            ++slot.handedOut;
            return slot.object;
        }
        if (slot.object)
            settle(slot, true);
        else
            used_[(&slot - slots_) / 64] |= uint64_t(1) << ((&slot - slots_) % 64);
        // The new object's one reference is the slot's; the caller's is
        // counted as handed out.
        slot.object = make(value);
        slot.handedOut = 1;
        return slot.object;
    }

    // Adds the handed-out references; `drop` also gives up the slot's own.
    static void settle(Slot &s, bool drop)
    {
        const uint32_t add = s.handedOut - (drop ? 1u : 0u);
        if (drop && s.handedOut == 0)
            s.object->release();
        else if (add)
            s.object->refCount.fetch_add(static_cast<int32_t>(add), std::memory_order_relaxed);
        s.handedOut = 0;
        if (drop) s.object = nullptr;
    }

    // The slots ever filled: a small document (an Info.plist) fills a few,
    // and the walks of every flush and of the end visit only those.
    template <typename Visit> void forEachUsed(Visit visit)
    {
        for (size_t w = 0; w < kSlots / 64; ++w)
            for (uint64_t bits = used_[w]; bits; bits &= bits - 1)
                visit(slots_[w * 64 + static_cast<size_t>(__builtin_ctzll(bits))]);
    }

    Slot slots_[kSlots] = {};
    uint64_t used_[kSlots / 64] = {};
};

// The slot hash of a text (textBits() in PropertyList.hpp): its top bits.
inline size_t textHash(std::string_view text)
{
    const uint64_t h = textBits(text);
    return static_cast<size_t>((h >> 56) ^ (h >> 40));
}

class StringCache {
  public:
    // New strings are made from `blocks` (a document's) when given.
    explicit StringCache(Blocks *blocks = nullptr) : blocks_(blocks) {}

    // An immutable string holding `text`; short ones are shared. Inline:
    // every key of a document comes here.
    [[gnu::always_inline]] const ZAVCFString *get(std::string_view text)
    {
        if (text.size() > kMaxShared) return make(text);
        return cache_.get(
            textHash(text), text, [this](std::string_view t) { return make(t); }, same);
    }
    // get() for a text of at most 16 bytes that is in the cache, else null
    // (nothing made): compared without a library call.
    [[gnu::always_inline]] const ZAVCFString *hitShort(std::string_view text)
    {
        if (text.size() > 16) return nullptr;
        return cache_.hit(textHash(text), text, same);
    }
    void flush() { cache_.flush(); }
    void clear() { cache_.clear(); }
    bool settled() const { return cache_.settled(); }

  private:
    const ZAVCFString *make(std::string_view t) { return ZAVCFString::in(blocks_, t, false); }
    static bool same(const ZAVCFString &s, std::string_view t)
    {
        return s.utf8.size() == t.size() && sameText(s.utf8.data(), t.data(), t.size());
    }
    static constexpr size_t kMaxShared = 128;
    Blocks *blocks_;
    ShareCache<ZAVCFString, std::string_view> cache_;
};

class IntegerCache {
  public:
    // A number holding an integer that parseInteger read; numbers are never
    // mutable, so every one may be shared.
    const ZAVCFNumber *get(const IntegerRead &read)
    {
        return cache_.get(
            hash(read), read,
            [](const IntegerRead &r) {
                auto *n = new ZAVCFNumber();
                n->kind = r.kind;
                n->u = r.bits;
                return n;
            },
            same);
    }
    // get() when the number is in the cache, else null (nothing made).
    const ZAVCFNumber *hit(const IntegerRead &read) { return cache_.hit(hash(read), read, same); }
    void flush() { cache_.flush(); }
    void clear() { cache_.clear(); }
    bool settled() const { return cache_.settled(); }

  private:
    static size_t hash(const IntegerRead &read)
    {
        return static_cast<size_t>((read.bits * 0x9E3779B97F4A7C15ull) >> 40);
    }
    static bool same(const ZAVCFNumber &a, const IntegerRead &b)
    {
        return a.kind == b.kind && a.u == b.bits;
    }
    ShareCache<ZAVCFNumber, IntegerRead> cache_;
};

} // namespace zavcf::plist
