// Arrays and dictionaries. Dictionaries keep insertion order in a vector;
// above a small size they also keep an open-addressing hash index over it,
// since a store's root may hold thousands of applications.
#include "core/CoreInternal.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace zavcf;

const CFArrayCallBacks kCFTypeArrayCallBacks = {0, nullptr, nullptr, nullptr, nullptr};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,       nullptr, nullptr,
                                                                nullptr, nullptr, nullptr};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {0,       nullptr, nullptr,
                                                                      nullptr, nullptr, nullptr};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, nullptr, nullptr, nullptr,
                                                                    nullptr};

namespace {

// ---- arrays ---------------------------------------------------------------

ZAVCFArray *editable(CFMutableArrayRef a)
{
    return isType(a, kTypeIDArray) && a->isMutable ? a : nullptr;
}

inline void retainIf(bool retains, const void *v)
{
    if (retains && v) CFRetain(v);
}
inline void releaseIf(bool retains, const void *v)
{
    if (retains && v) CFRelease(v);
}

// Freeing a loaded store releases the same few shared keys, codes and names
// once per record, each an atomic operation. While containers are being
// destroyed, the releases of leaves are gathered per object and applied in
// one step each when the outermost container is done: the objects live a
// little longer, never shorter. Containers are released at once, so their
// own children join the same gathering.
class LeafReleases {
  public:
    // Out of line: inlined, the compiler looks the thread's slot up again
    // at every use.
    [[gnu::noinline]] static LeafReleases &mine()
    {
        thread_local LeafReleases batch;
        return batch;
    }

    void enter() { ++depth_; }
    void leave()
    {
        if (--depth_ == 0)
            for (Slot &s : slots_)
                if (s.object) apply(s);
    }

    // Only inside a gathering (enter() .. leave()).
    void release(const void *v)
    {
        if (!v) return;
        const Object *o = obj(v);
        if (o->immortal) return;
        static_assert((kTypeIDDictionary | 1) == kTypeIDArray);
        if ((o->type | 1) == kTypeIDArray) { // a container
            o->release();
            return;
        }
        Slot &s = slots_[(reinterpret_cast<uintptr_t>(o) >> 4) % kSlots];
        if (s.object == o) {
            ++s.count;
            return;
        }
        if (s.object) apply(s);
        s.object = o;
        s.count = 1;
    }

  private:
    struct Slot {
        const Object *object = nullptr;
        int32_t count = 0;
    };
    static void apply(Slot &s)
    {
        const Object *o = s.object;
        s.object = nullptr;
        if (o->refCount.fetch_sub(s.count, std::memory_order_acq_rel) == s.count) delete o;
    }

    static constexpr size_t kSlots = 64;
    Slot slots_[kSlots];
    unsigned depth_ = 0;
};
// A thread-local with a destructor registers it when first touched, which
// takes memory and aborts the process when there is none.
static_assert(std::is_trivially_destructible_v<LeafReleases>);

// For the duration of one container's destructor.
class GatherLeafReleases {
  public:
    GatherLeafReleases() : batch_(LeafReleases::mine()) { batch_.enter(); }
    ~GatherLeafReleases() { batch_.leave(); }
    GatherLeafReleases(const GatherLeafReleases &) = delete;
    GatherLeafReleases &operator=(const GatherLeafReleases &) = delete;
    void release(const void *v) { batch_.release(v); }

  private:
    LeafReleases &batch_;
};

// A container with room for n elements after it, in one allocation.
template <typename C, typename T> C *withRoomFor(size_t n, Blocks *from)
{
    if (n > (SIZE_MAX / 2 - sizeof(C)) / sizeof(T)) throw std::bad_alloc();
    static_assert(sizeof(C) % alignof(T) == 0);
    void *p = allocateObject(sizeof(C) + n * sizeof(T), from);
    C *c = ::new (p) C(); // does not throw
    return c;
}

Made<ZAVCFArray> newArray(const CFArrayCallBacks *callBacks, bool isMutable, size_t room = 0)
{
    auto a = Made<ZAVCFArray>(ZAVCFArray::withRoom(room));
    a->isMutable = isMutable;
    // NULL callbacks hold raw pointers; any callback set holds objects.
    a->retainsValues = callBacks != nullptr;
    return a;
}

// ---- dictionary index -----------------------------------------------------

constexpr size_t kIndexThreshold = 16;

struct DictIndex {
    size_t covered = 0;          // entries indexed, from the first
    std::vector<uint32_t> slots; // entry position + 1; 0 is empty
};

inline std::atomic_ref<void *> indexRef(const ZAVCFDictionary *d)
{
    return std::atomic_ref<void *>(const_cast<ZAVCFDictionary *>(d)->index);
}

inline CFHashCode keyHash(const ZAVCFDictionary *d, const void *key)
{
    if (!d->retainsKeys) return reinterpret_cast<uintptr_t>(key) >> 3;
    return CFHash(key);
}

inline bool keyEqual(const ZAVCFDictionary *d, const void *a, const void *b)
{
    if (a == b) return true;
    if (!d->retainsKeys || !a || !b) return false;
    const auto *oa = obj(a), *ob = obj(b);
    if (oa->type == kTypeIDString && ob->type == kTypeIDString) return stringsEqual(str(a), str(b));
    return CFEqual(a, b);
}

inline size_t mix(CFHashCode h)
{
    uint64_t x = h;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<size_t>(x);
}

void indexInsert(DictIndex &ix, const ZAVCFDictionary *d, size_t pos)
{
    const size_t mask = ix.slots.size() - 1;
    size_t i = mix(keyHash(d, d->entries[pos].first)) & mask;
    while (ix.slots[i])
        i = (i + 1) & mask;
    ix.slots[i] = static_cast<uint32_t>(pos + 1);
}

// NULL when there is no memory for it: lookups then scan, which is slower
// but gives the same answers.
DictIndex *buildIndex(const ZAVCFDictionary *d) noexcept
{
    auto *ix = new (std::nothrow) DictIndex;
    if (!ix) return nullptr;
    size_t cap = 64;
    while (cap < d->entries.size() * 2 + 2)
        cap *= 2;
    try {
        ix->slots.assign(cap, 0);
    } catch (const std::bad_alloc &) {
        delete ix;
        return nullptr;
    }
    for (size_t p = 0; p < d->entries.size(); ++p)
        indexInsert(*ix, d, p);
    ix->covered = d->entries.size();
    return ix;
}

void dropIndex(ZAVCFDictionary *d)
{
    delete static_cast<DictIndex *>(d->index);
    d->index = nullptr;
}

// The index of a dictionary, built on first need (NULL when it cannot be).
// Readers on several threads may race to build it; one wins and the others
// discard theirs.
const DictIndex *indexFor(const ZAVCFDictionary *d)
{
    auto ref = indexRef(d);
    auto *ix = static_cast<DictIndex *>(ref.load(std::memory_order_acquire));
    if (ix) return ix;
    auto *made = buildIndex(d);
    if (!made) return nullptr;
    void *expected = nullptr;
    if (ref.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    delete made;
    return static_cast<DictIndex *>(expected);
}

// Position of a key, or -1.
ptrdiff_t findKey(const ZAVCFDictionary *d, const void *key)
{
    const size_t n = d->entries.size();
    if (n > kIndexThreshold) {
        const DictIndex *ix = indexFor(d);
        // Entries pushed after the index was made (by code that fills the
        // vector directly) are not in it: fall back to a scan then.
        if (ix && ix->covered == n) {
            const size_t mask = ix->slots.size() - 1;
            for (size_t i = mix(keyHash(d, key)) & mask; ix->slots[i]; i = (i + 1) & mask) {
                const size_t p = ix->slots[i] - 1;
                if (keyEqual(d, d->entries[p].first, key)) return static_cast<ptrdiff_t>(p);
            }
            return -1;
        }
    }
    if (d->retainsKeys && key && obj(key)->type == kTypeIDString) {
        // A string asked of a small dictionary, the common look-up: its
        // type and text are taken once, and most entries are told apart by
        // their length alone.
        const std::string &text = str(key)->utf8;
        for (size_t p = 0; p < n; ++p) {
            const void *k = d->entries[p].first;
            if (k == key) return static_cast<ptrdiff_t>(p);
            if (!k) continue;
            if (obj(k)->type != kTypeIDString) {
                if (CFEqual(k, key)) return static_cast<ptrdiff_t>(p);
                continue;
            }
            const std::string &other = str(k)->utf8;
            if (other.size() == text.size() && sameText(other.data(), text.data(), text.size()))
                return static_cast<ptrdiff_t>(p);
        }
        return -1;
    }
    for (size_t p = 0; p < n; ++p)
        if (keyEqual(d, d->entries[p].first, key)) return static_cast<ptrdiff_t>(p);
    return -1;
}

// Keeps the index in step after an entry was appended (mutation is
// exclusive, so no other thread reads meanwhile).
void noteAppended(ZAVCFDictionary *d)
{
    auto *ix = static_cast<DictIndex *>(d->index);
    const size_t n = d->entries.size();
    if (!ix) {
        if (n > kIndexThreshold) d->index = buildIndex(d);
        return;
    }
    if (ix->covered + 1 != n || n * 2 + 2 > ix->slots.size()) {
        dropIndex(d);
        d->index = buildIndex(d);
        return;
    }
    indexInsert(*ix, d, n - 1);
    ix->covered = n;
}

ZAVCFDictionary *editable(CFMutableDictionaryRef d)
{
    return isType(d, kTypeIDDictionary) && d->isMutable ? d : nullptr;
}

Made<ZAVCFDictionary> newDictionary(const CFDictionaryKeyCallBacks *keyCallBacks,
                                    const CFDictionaryValueCallBacks *valueCallBacks,
                                    bool isMutable, size_t room = 0)
{
    auto d = Made<ZAVCFDictionary>(ZAVCFDictionary::withRoom(room));
    d->isMutable = isMutable;
    d->retainsKeys = keyCallBacks != nullptr;
    d->retainsValues = valueCallBacks != nullptr;
    return d;
}

// Memory that runs out leaves the dictionary as it was.
void setValue(ZAVCFDictionary *d, const void *key, const void *value, bool replace, bool add)
{
    const ptrdiff_t p = findKey(d, key);
    if (p >= 0) {
        if (!replace) return;
        auto &slot = d->entries[static_cast<size_t>(p)].second;
        retainIf(d->retainsValues, value); // before the release: value may be the old one
        releaseIf(d->retainsValues, slot);
        slot = value;
        return;
    }
    if (!add) return;
    d->entries.emplace_back(key, value);
    retainIf(d->retainsKeys, key);
    retainIf(d->retainsValues, value);
    noteAppended(d);
}

} // namespace

// ---- the memory of containers and strings ---------------------------------

// A block: its count (the objects cut from it, and one while it is being
// filled), then the objects, each after the word that names the block.
struct zavcf::Blocks::Block {
    std::atomic<uint32_t> live{1};
    uint32_t used = 0;
    static constexpr size_t kBytes = 32 * 1024;
    static constexpr size_t kStart = 16;
    static constexpr size_t kLargest = kBytes / 8;
    void letGo() noexcept
    {
        if (live.fetch_sub(1, std::memory_order_acq_rel) == 1) ::operator delete(this);
    }
};

zavcf::Blocks::~Blocks()
{
    if (filling_) filling_->letGo();
}

void zavcf::Blocks::restart(bool on)
{
    if (filling_) filling_->letGo();
    filling_ = nullptr;
    on_ = on;
}

void *zavcf::Blocks::take(size_t bytes, Block *&owner)
{
    // Under AddressSanitizer every object is its own allocation, so that a
    // use after its release is still seen.
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
    (void)owner;
    return nullptr;
#else
    if (!on_ || bytes > Block::kLargest) return nullptr;
    if (!filling_ || filling_->used + bytes > Block::kBytes) {
        Block *fresh = new (::operator new(Block::kBytes)) Block();
        fresh->used = Block::kStart;
        if (filling_) filling_->letGo();
        filling_ = fresh;
    }
    filling_->live.fetch_add(1, std::memory_order_relaxed);
    owner = filling_;
    void *p = reinterpret_cast<char *>(filling_) + filling_->used;
    filling_->used += static_cast<uint32_t>(bytes);
    return p;
#endif
}

void *zavcf::allocateObject(size_t bytes, Blocks *from)
{
    static_assert(sizeof(Blocks::Block) <= Blocks::Block::kStart);
    const size_t whole = (bytes + sizeof(void *) + 7) & ~size_t(7);
    Blocks::Block *owner = nullptr;
    void *p = from ? from->take(whole, owner) : nullptr;
    if (!p) p = ::operator new(whole);
    std::memcpy(p, &owner, sizeof owner);
    return static_cast<char *>(p) + sizeof(void *);
}

void zavcf::freeObject(void *object) noexcept
{
    if (!object) return;
    char *p = static_cast<char *>(object) - sizeof(void *);
    Blocks::Block *owner;
    std::memcpy(&owner, p, sizeof owner);
    if (owner)
        owner->letGo();
    else
        ::operator delete(p);
}

// ---- arrays ---------------------------------------------------------------

ZAVCFArray *ZAVCFArray::withRoom(size_t n, Blocks *from)
{
    ZAVCFArray *a = withRoomFor<ZAVCFArray, const void *>(n, from);
    a->values.adopt(reinterpret_cast<const void **>(a + 1), n);
    return a;
}

ZAVCFArray::~ZAVCFArray()
{
    if (!retainsValues) return;
    GatherLeafReleases gather;
    for (const void *v : values)
        gather.release(v);
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void **values, CFIndex numValues,
                         const CFArrayCallBacks *callBacks)
try {
    if (numValues < 0 || (!values && numValues > 0)) return nullptr;
    auto a = newArray(callBacks, false, static_cast<size_t>(numValues));
    a->values.assign(values, values + numValues);
    for (const void *v : a->values)
        retainIf(a->retainsValues, v);
    return a.hand();
}
ZAV_C_BOUNDARY(nullptr)

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks *callBacks)
try {
    auto a = newArray(callBacks, true);
    if (capacity > 0) a->values.reserve(static_cast<size_t>(capacity));
    return a.hand();
}
ZAV_C_BOUNDARY(nullptr)

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray)
try {
    if (!isType(theArray, kTypeIDArray)) return nullptr;
    auto a = make<ZAVCFArray>();
    a->isMutable = true;
    a->retainsValues = theArray->retainsValues;
    if (capacity > 0) a->values.reserve(static_cast<size_t>(capacity));
    a->values.assign(theArray->values.begin(), theArray->values.end());
    for (const void *v : a->values)
        retainIf(a->retainsValues, v);
    return a.hand();
}
ZAV_C_BOUNDARY(nullptr)

CFIndex CFArrayGetCount(CFArrayRef theArray)
{
    return isType(theArray, kTypeIDArray) ? static_cast<CFIndex>(theArray->values.size()) : 0;
}

const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx)
{
    if (!isType(theArray, kTypeIDArray) || idx < 0 ||
        static_cast<size_t>(idx) >= theArray->values.size())
        return nullptr;
    return theArray->values[static_cast<size_t>(idx)];
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value)
try {
    ZAVCFArray *a = editable(theArray);
    if (!a) return;
    a->values.push_back(value); // first: memory that runs out leaves the array as it was
    retainIf(a->retainsValues, value);
}
ZAV_C_BOUNDARY()

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value)
try {
    ZAVCFArray *a = editable(theArray);
    if (!a || idx < 0 || static_cast<size_t>(idx) > a->values.size()) return;
    a->values.insert(a->values.begin() + idx, value);
    retainIf(a->retainsValues, value);
}
ZAV_C_BOUNDARY()

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value)
try {
    ZAVCFArray *a = editable(theArray);
    if (!a || idx < 0 || static_cast<size_t>(idx) > a->values.size()) return;
    if (static_cast<size_t>(idx) == a->values.size()) {
        a->values.push_back(value);
        retainIf(a->retainsValues, value);
        return;
    }
    retainIf(a->retainsValues, value);
    releaseIf(a->retainsValues, a->values[static_cast<size_t>(idx)]);
    a->values[static_cast<size_t>(idx)] = value;
}
ZAV_C_BOUNDARY()

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx)
{
    ZAVCFArray *a = editable(theArray);
    if (!a || idx < 0 || static_cast<size_t>(idx) >= a->values.size()) return;
    const void *v = a->values[static_cast<size_t>(idx)];
    a->values.erase(a->values.begin() + idx);
    releaseIf(a->retainsValues, v); // after the erase: releasing may reach this array again
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray)
{
    ZAVCFArray *a = editable(theArray);
    if (!a) return;
    // The elements may lie in the array's own room: it lives until they
    // are let go of, whatever their releases do.
    a->retain();
    Slots<const void *> old;
    a->values.moveTo(old);
    for (const void *v : old)
        releaseIf(a->retainsValues, v);
    a->release();
}

// ---- dictionaries ---------------------------------------------------------

ZAVCFDictionary *ZAVCFDictionary::withRoom(size_t n, Blocks *from)
{
    ZAVCFDictionary *d = withRoomFor<ZAVCFDictionary, ZAVCFEntry>(n, from);
    d->entries.adopt(reinterpret_cast<ZAVCFEntry *>(d + 1), n);
    return d;
}

ZAVCFDictionary::~ZAVCFDictionary()
{
    dropIndex(this);
    if (!retainsKeys && !retainsValues) return;
    GatherLeafReleases gather;
    if (retainsKeys && retainsValues) {
        for (const auto &[key, value] : entries) {
            gather.release(key);
            gather.release(value);
        }
        return;
    }
    for (const auto &[key, value] : entries)
        gather.release(retainsKeys ? key : value);
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void **keys, const void **values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks *keyCallBacks,
                                   const CFDictionaryValueCallBacks *valueCallBacks)
try {
    if (numValues < 0 || (numValues > 0 && (!keys || !values))) return nullptr;
    auto d = newDictionary(keyCallBacks, valueCallBacks, false, static_cast<size_t>(numValues));
    for (CFIndex k = 0; k < numValues; ++k)
        setValue(d.get(), keys[k], values[k], true, true);
    return d.hand();
}
ZAV_C_BOUNDARY(nullptr)

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks)
try {
    auto d = newDictionary(keyCallBacks, valueCallBacks, true);
    if (capacity > 0) d->entries.reserve(static_cast<size_t>(capacity));
    return d.hand();
}
ZAV_C_BOUNDARY(nullptr)

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef theDict)
try {
    if (!isType(theDict, kTypeIDDictionary)) return nullptr;
    auto d = make<ZAVCFDictionary>();
    d->isMutable = true;
    d->retainsKeys = theDict->retainsKeys;
    d->retainsValues = theDict->retainsValues;
    if (capacity > 0) d->entries.reserve(static_cast<size_t>(capacity));
    d->entries.assign(theDict->entries.begin(), theDict->entries.end());
    for (const auto &[key, value] : d->entries) {
        retainIf(d->retainsKeys, key);
        retainIf(d->retainsValues, value);
    }
    if (d->entries.size() > kIndexThreshold) d->index = buildIndex(d.get());
    return d.hand();
}
ZAV_C_BOUNDARY(nullptr)

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict)
{
    return isType(theDict, kTypeIDDictionary) ? static_cast<CFIndex>(theDict->entries.size()) : 0;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void *key, const void **value)
{
    if (!isType(theDict, kTypeIDDictionary)) return false;
    const ptrdiff_t p = findKey(theDict, key);
    if (p < 0) return false;
    if (value) *value = theDict->entries[static_cast<size_t>(p)].second;
    return true;
}

const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key)
{
    if (!isType(theDict, kTypeIDDictionary)) return nullptr;
    const ptrdiff_t p = findKey(theDict, key);
    return p < 0 ? nullptr : theDict->entries[static_cast<size_t>(p)].second;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void *key)
{
    return CFDictionaryGetValueIfPresent(theDict, key, nullptr);
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void **keys, const void **values)
{
    if (!isType(theDict, kTypeIDDictionary)) return;
    size_t k = 0;
    for (const auto &[key, value] : theDict->entries) {
        if (keys) keys[k] = key;
        if (values) values[k] = value;
        ++k;
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void *key, const void *value)
try {
    if (ZAVCFDictionary *d = editable(theDict)) setValue(d, key, value, true, true);
}
ZAV_C_BOUNDARY()

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void *key, const void *value)
try {
    if (ZAVCFDictionary *d = editable(theDict)) setValue(d, key, value, false, true);
}
ZAV_C_BOUNDARY()

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void *key)
{
    ZAVCFDictionary *d = editable(theDict);
    if (!d) return;
    const ptrdiff_t p = findKey(d, key);
    if (p < 0) return;
    const auto entry = d->entries[static_cast<size_t>(p)];
    d->entries.erase(d->entries.begin() + p);
    // Positions after p moved down: the index is rebuilt when next needed.
    dropIndex(d);
    releaseIf(d->retainsKeys, entry.first);
    releaseIf(d->retainsValues, entry.second);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict)
{
    ZAVCFDictionary *d = editable(theDict);
    if (!d) return;
    dropIndex(d);
    // As for arrays: the dictionary lives until its entries are let go of.
    d->retain();
    Slots<ZAVCFEntry> old;
    d->entries.moveTo(old);
    for (const auto &[key, value] : old) {
        releaseIf(d->retainsKeys, key);
        releaseIf(d->retainsValues, value);
    }
    d->release();
}
