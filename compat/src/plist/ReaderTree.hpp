// The tree the XML reader builds, as the state machine (ReaderStates.hpp)
// hands it keys, leaves and containers: straight into the object structs,
// every open container's children pending in one list until it closes and
// takes them at their exact count, equal immutable values shared through
// the share caches (ShareCache.hpp), each leaf's value read from its text
// by the scalar parsers (PropertyListScalars.hpp). One tree object serves
// every document of a call in turn (restart()).
#pragma once

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"
#include "plist/PropertyListElements.hpp"
#include "plist/PropertyListScalars.hpp"
#include "plist/ReaderStates.hpp"
#include "plist/ShareCache.hpp"

#include <cassert>
#include <string_view>
#include <vector>

namespace zavcf::plist {

// Whether a leaf's text holds its value, without building anything: what
// a value passed over must pass all the same. `bytes` is room for <data>.
Fault checkLeaf(Elem e, std::string_view text, std::vector<uint8_t> &bytes);

class ReaderTree {
  public:
    ReaderTree() { pending_.reserve(256); }
    ~ReaderTree() { drop(); }
    ReaderTree(const ReaderTree &) = delete;
    ReaderTree &operator=(const ReaderTree &) = delete;

    // Before each document: nothing of the last one is left.
    // documentBytes: its size, as far as it is known.
    void restart(CFOptionFlags mutability, size_t documentBytes);
    // The tree read (the caller's), or NULL when there is none; the reader
    // keeps nothing of it.
    Object *take();
    // Lets go of everything read so far: a document given up.
    void drop() noexcept;

    // The machine's sink (ReaderStates.hpp).
    inline void key(std::string_view text, size_t depth);
    inline Fault value(Elem e, std::string_view text, size_t depth);
    size_t open(size_t) const { return pending_.size(); }
    void close(bool isDict, size_t first, size_t depth);
    std::string_view lastKey() const { return zavcf::str(pending_[pending_.size() - 1])->utf8; }

  private:
    // Before anything the caches handed out is released or leaves the reader.
    void flushCaches()
    {
        strings_.flush();
        integers_.flush();
    }
    bool cachesSettled() const { return strings_.settled() && integers_.settled(); }
    // Every release of what the reader holds: the object may be one a cache
    // handed out, whose count is right only once the caches are flushed.
    void letGo(const Object *o) const
    {
        assert(cachesSettled() && "flushCaches() before a release");
        o->release();
    }
    // A child or the top-level value into its place, which takes over its
    // reference (one a cache handed out, perhaps).
    void place(const Object *v, size_t depth)
    {
        // The common case, with room in pending_ for one more: nothing can fail.
        if (depth > 0 && pending_.size() < pending_.capacity()) {
            pending_.push_back(v);
            return;
        }
        placeElsewhere(v, depth);
    }
    [[gnu::noinline]] void placeElsewhere(const Object *v, size_t depth);
    [[gnu::noinline]] Fault valueElsewhere(Elem e, std::string_view text, size_t depth);
    [[gnu::noinline]] void integerElsewhere(const IntegerRead &read, size_t depth);
    // `hit`: the key the cache found, or NULL: one to get.
    [[gnu::noinline]] void keyElsewhere(const ZAVCFString *hit, std::string_view text);

    bool mutableContainers_ = false;
    bool mutableLeaves_ = false;
    // The children of every open container, in document order (a
    // dictionary's keys and values alternate), owned here until their
    // container closes and takes them at their exact count: no container
    // grows by doubling, and none holds spare capacity afterwards.
    zavcf::Slots<const void *> pending_;
    // The memory of the containers and strings, cut from blocks but in a
    // small document (a bundle's Info.plist): one of its values kept after
    // its tree (a version text a call remembers for every bundle) would
    // hold a whole block, for the few allocations it saves.
    static constexpr size_t kBlocksFrom = size_t(64) << 10;
    zavcf::Blocks blocks_{false};
    StringCache strings_{&blocks_};
    IntegerCache integers_;
    const Object *root_ = nullptr;
};

// Most keys are found in the share cache and go where pending_ has room:
// told here on a path that calls nothing.
inline void ReaderTree::key(std::string_view text, size_t)
{
    const ZAVCFString *k = strings_.hitShort(text);
    if (k && pending_.size() < pending_.capacity()) {
        pending_.push_back(k);
        return;
    }
    keyElsewhere(k, text);
}

// Likewise the short strings and the integers of a store; every other leaf,
// a miss and a mutable leaf go on out of line.
inline Fault ReaderTree::value(Elem e, std::string_view text, size_t depth)
{
    switch (e) {
    case Elem::String:
        if (!mutableLeaves_)
            if (const ZAVCFString *v = strings_.hitShort(text)) {
                place(v, depth);
                return Fault::None;
            }
        break;
    case Elem::Integer: {
        IntegerRead read;
        if (!parseInteger(text, read)) return Fault::BadValue;
        if (const ZAVCFNumber *n = integers_.hit(read)) {
            place(n, depth);
            return Fault::None;
        }
        integerElsewhere(read, depth);
        return Fault::None;
    }
    default:
        break;
    }
    return valueElsewhere(e, text, depth);
}

} // namespace zavcf::plist
