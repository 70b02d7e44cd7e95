// The object model behind the opaque Core Foundation references: one C++
// struct per type, all sharing a reference-counted header. Every compat
// source file may use these structs directly (the property-list reader builds
// trees through them without going through the C entry points).
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include "common/Boundary.hpp"
#include "common/CFRef.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The C boundary. Every function with C linkage whose work may allocate is a
// function-try-block that ends in ZAV_C_BOUNDARY(its failure result): no
// exception ever reaches a C caller's frames. Memory that ran out (the one
// thing thrown inside the layer) gives the failure result with errno ENOMEM,
// as malloc reports it. The unwinding of a cancelled thread passes on.
#define ZAV_C_BOUNDARY(failure) ZAV_C_BOUNDARY_THEN((void)0, failure)
// The same, doing `cleanup` (a statement) before giving the failure result.
#define ZAV_C_BOUNDARY_THEN(cleanup, failure)                                                      \
    ZAVSYS_C_BOUNDARY(errno = ENOMEM; cleanup; return failure;)

namespace zavcf {

// After a function of the layer that the layer itself called has failed:
// when it failed for want of memory (errno ENOMEM), the failure goes on up,
// so that the outer call fails too rather than take it for an answer (no
// file there, no dictionary). Hold a zavsys::ErrnoProbe around the inner call.
inline void throwIfOutOfMemory()
{
    if (errno == ENOMEM) throw std::bad_alloc();
}

using zavsys::restartable;

// Type identifiers, stable for the life of the library.
enum : CFTypeID {
    kTypeIDString = 7,
    kTypeIDDictionary = 18,
    kTypeIDArray = 19,
    kTypeIDData = 20,
    kTypeIDBoolean = 21,
    kTypeIDNumber = 22,
    kTypeIDDate = 42,
    kTypeIDURL = 29,
    kTypeIDBundle = 31,
};

// Counts objects that can be freed; constants are taken out of the count
// when they are made immortal.
extern std::atomic<long> gLiveObjects;

// While set, NSAutoreleasePoolCreate gives NULL on this thread. Reached by
// the tests only, through ZAVCompatSetPoolCreationFails of the test-only
// library (compat/testing).
void setPoolCreationFails(bool fails);

struct Object {
    explicit Object(CFTypeID t) : type(static_cast<uint16_t>(t))
    {
        gLiveObjects.fetch_add(1, std::memory_order_relaxed);
    }
    virtual ~Object() { gLiveObjects.fetch_sub(1, std::memory_order_relaxed); }
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    void retain() const
    {
        if (!immortal) refCount.fetch_add(1, std::memory_order_relaxed);
    }
    void release() const
    {
        if (immortal) return;
        if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // Constants live for the process; retain and release leave them alone.
    void makeImmortal()
    {
        if (!immortal) {
            immortal = true;
            gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    // The count, the type and the flag share one word after the vtable
    // pointer: 16 bytes of header on every object of a loaded store. Its
    // last byte is left to the derived types (the containers' flags).
    mutable std::atomic<int32_t> refCount{1};
    const uint16_t type; // a CFTypeID; every one is small
    bool immortal = false;
};

// How the layer lets go of an object that it holds by its struct, in a
// zavsys::CFRef<T *, ObjectRelease>: directly, not through the exported
// CFRelease.
struct ObjectRelease {
    void operator()(const Object *o) const noexcept { o->release(); }
};

inline const Object *obj(CFTypeRef cf)
{
    return static_cast<const Object *>(cf);
}
static_assert(sizeof(Object) == 16, "the header is one pointer and one word");

inline bool isType(CFTypeRef cf, CFTypeID t)
{
    return cf && obj(cf)->type == t;
}

// An object being made: released if the function making it gives up (an
// allocation failed) before it hands the object out.
template <typename T> class Made {
  public:
    explicit Made(T *object) : object_(object) {}
    ~Made()
    {
        if (object_) object_->release();
    }
    Made(Made &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Made(const Made &) = delete;
    Made &operator=(const Made &) = delete;
    T *operator->() const { return object_; }
    T *get() const { return object_; }
    T *hand() { return std::exchange(object_, nullptr); }

  private:
    T *object_;
};

template <typename T, typename... Args> Made<T> make(Args &&...args)
{
    return Made<T>(new T(std::forward<Args>(args)...));
}

// Memory for the containers and strings of one document, taken in blocks:
// an object is cut from the block being filled, and the block is freed with
// the last of its objects (each is still retained and released on its own,
// from any thread, and may outlive the rest). One allocator call per block
// rather than one per object, and one free.
class Blocks {
  public:
    // Off, every object is an allocation of its own.
    explicit Blocks(bool on = true) : on_(on) {}
    ~Blocks();
    Blocks(const Blocks &) = delete;
    Blocks &operator=(const Blocks &) = delete;
    struct Block;
    // Begins anew, on or off: the block being filled is left to its objects.
    void restart(bool on);
    // Room for `bytes` (a multiple of 8) in the block being filled, with
    // the block in *owner; NULL when it belongs in a block of its own.
    void *take(size_t bytes, Block *&owner);

  private:
    Block *filling_ = nullptr;
    bool on_;
};

// The memory of an object of a type that may live in blocks (containers,
// strings): `bytes` for it, after the word telling its block (or none);
// freed by freeObject.
void *allocateObject(size_t bytes, Blocks *from);
void freeObject(void *object) noexcept;

} // namespace zavcf

// Text is kept as UTF-8, always: CFStringGetCStringPtr(UTF-8) hands out
// `utf8.c_str()` for every string. A lone UTF-16 surrogate (from a binary
// property list or CFStringCreateWithCharacters) is kept in the three bytes
// of its code point, which valid UTF-8 never holds (utf8FromUTF16).
struct ZAVCFString final : zavcf::Object {
    ZAVCFString() : Object(zavcf::kTypeIDString) {}
    explicit ZAVCFString(std::string text, bool isMutable_ = false)
        : Object(zavcf::kTypeIDString), utf8(std::move(text)), isMutable(isMutable_)
    {
    }
    // A string holding text, from a document's blocks.
    static ZAVCFString *in(zavcf::Blocks *from, std::string_view text, bool isMutable_)
    {
        std::string t(text);
        return ::new (zavcf::allocateObject(sizeof(ZAVCFString), from))
            ZAVCFString(std::move(t), isMutable_);
    }
    static void *operator new(size_t bytes) { return zavcf::allocateObject(bytes, nullptr); }
    static void operator delete(void *p) { zavcf::freeObject(p); }
    std::string utf8;
    bool isMutable = false;
    // Cached length in UTF-16 code units (-1: not computed); reset on change.
    mutable std::atomic<int64_t> utf16Length{-1};
};

struct ZAVCFNumber final : zavcf::Object {
    enum class Kind : uint8_t { Int64, UInt64, Real };
    ZAVCFNumber() : Object(zavcf::kTypeIDNumber) {}
    Kind kind = Kind::Int64;
    union {
        int64_t i;
        uint64_t u; // only for values above INT64_MAX
        double d;
    };
};

struct ZAVCFBoolean final : zavcf::Object {
    explicit ZAVCFBoolean(bool v) : Object(zavcf::kTypeIDBoolean), value(v) {}
    bool value;
};

struct ZAVCFData final : zavcf::Object {
    ZAVCFData() : Object(zavcf::kTypeIDData) {}
    std::vector<uint8_t> bytes;
    bool isMutable = false;
};

struct ZAVCFDate final : zavcf::Object {
    explicit ZAVCFDate(double t) : Object(zavcf::kTypeIDDate), at(t) {}
    double at; // seconds since 2001-01-01 00:00:00 UTC
};

namespace zavcf {

// A container's elements: a vector of pointers (or pairs of them), which
// may start in room the container was allocated with (a container read
// from a document has its size known when it is made: one allocation for
// the object and its elements, one free) and moves to the heap when it
// grows past that. The elements are plain pointers: copied as bytes.
template <typename T> class Slots {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    using value_type = T;
    using iterator = T *;
    using const_iterator = const T *;

    Slots() = default;
    Slots(const Slots &) = delete;
    Slots &operator=(const Slots &) = delete;
    ~Slots()
    {
        if (onHeap()) ::operator delete(data_);
    }

    // Starts empty in `room` (capacity elements), which outlives this.
    void adopt(T *room, size_t capacity)
    {
        if (capacity > kMost) throw std::bad_alloc();
        data_ = room;
        room_ = static_cast<uint32_t>(capacity);
    }

    size_t size() const { return size_; }
    size_t capacity() const { return room_ & kMost; }
    bool empty() const { return size_ == 0; }
    T *data() { return data_; }
    const T *data() const { return data_; }
    T *begin() { return data_; }
    T *end() { return data_ + size_; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + size_; }
    T &operator[](size_t i) { return data_[i]; }
    const T &operator[](size_t i) const { return data_[i]; }
    T &back() { return data_[size_ - 1]; }

    // Every change that may need memory makes room first: memory that runs
    // out leaves the elements as they were.
    void reserve(size_t n)
    {
        if (n > capacity()) move(n);
    }
    void push_back(const T &v)
    {
        if (size_ == capacity()) move(grown());
        data_[size_++] = v;
    }
    template <typename... A> void emplace_back(A... a) { push_back(T{a...}); }
    void insert(T *at, const T &v)
    {
        const size_t i = static_cast<size_t>(at - data_);
        if (size_ == capacity()) move(grown());
        std::memmove(static_cast<void *>(data_ + i + 1), data_ + i, (size_ - i) * sizeof(T));
        data_[i] = v;
        ++size_;
    }
    void erase(T *at) { erase(at, at + 1); }
    void erase(T *first, T *last)
    {
        std::memmove(static_cast<void *>(first), last,
                     static_cast<size_t>(end() - last) * sizeof(T));
        size_ -= static_cast<uint32_t>(last - first);
    }
    void assign(const T *first, const T *last)
    {
        assignBytes(first, static_cast<size_t>(last - first));
    }
    // The elements from their bytes (n elements' worth), as assign().
    void assignBytes(const void *bytes, size_t n)
    {
        if (n > capacity()) move(n, false);
        if (n) std::memcpy(static_cast<void *>(data_), bytes, n * sizeof(T));
        size_ = static_cast<uint32_t>(n);
    }
    // Shrinks only.
    void truncate(size_t n)
    {
        if (n < size_) size_ = static_cast<uint32_t>(n);
    }
    // The elements handed to `out`, this left empty and with no room: the
    // room it had stays where it was (the container's own, or the heap's,
    // now out's).
    void moveTo(Slots &out) noexcept
    {
        if (out.onHeap()) ::operator delete(out.data_);
        out.data_ = std::exchange(data_, nullptr);
        out.size_ = std::exchange(size_, 0);
        out.room_ = std::exchange(room_, 0);
    }

  private:
    // The count and the room in 32 bits each, the room's top bit telling
    // that it is the heap's: the slots take 16 bytes, so that a small
    // dictionary and its entries stay in one of the allocator's fast sizes.
    static constexpr uint32_t kOnHeap = 0x80000000u;
    static constexpr size_t kMost = kOnHeap - 1;
    bool onHeap() const { return (room_ & kOnHeap) != 0; }
    size_t grown() const { return capacity() < 4 ? 4 : capacity() * 2; }
    void move(size_t n, bool keep = true)
    {
        if (n > kMost) throw std::bad_alloc();
        T *to = static_cast<T *>(::operator new(n * sizeof(T)));
        if (keep && size_) std::memcpy(static_cast<void *>(to), data_, size_ * sizeof(T));
        if (onHeap()) ::operator delete(data_);
        data_ = to;
        room_ = static_cast<uint32_t>(n) | kOnHeap;
    }

    T *data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t room_ = 0;
};
static_assert(sizeof(Slots<void *>) == 16);


} // namespace zavcf

// A dictionary's entry: its key and its value.
struct ZAVCFEntry {
    const void *first;
    const void *second;
};

// Arrays and dictionaries may be allocated with room for their elements
// after the object (withRoom), and from a document's blocks.
// Their flags are bits in the last byte of the object header.
struct ZAVCFArray final : zavcf::Object {
    ZAVCFArray() : Object(zavcf::kTypeIDArray) {}
    ~ZAVCFArray() override;
    static ZAVCFArray *withRoom(size_t n, zavcf::Blocks *from = nullptr);
    static void *operator new(size_t bytes) { return zavcf::allocateObject(bytes, nullptr); }
    static void operator delete(void *p) { zavcf::freeObject(p); }
    bool isMutable : 1 = false;
    // true: kCFTypeArrayCallBacks (retain, CFEqual); false: raw pointers.
    bool retainsValues : 1 = true;
    zavcf::Slots<const void *> values;
};

struct ZAVCFDictionary final : zavcf::Object {
    ZAVCFDictionary() : Object(zavcf::kTypeIDDictionary) {}
    ~ZAVCFDictionary() override;
    static ZAVCFDictionary *withRoom(size_t n, zavcf::Blocks *from = nullptr);
    static void *operator new(size_t bytes) { return zavcf::allocateObject(bytes, nullptr); }
    static void operator delete(void *p) { zavcf::freeObject(p); }
    bool isMutable : 1 = false;
    bool retainsKeys : 1 = true;
    bool retainsValues : 1 = true;
    // Insertion order; keys unique under CFEqual (or identity without
    // callbacks).
    zavcf::Slots<ZAVCFEntry> entries;
    // Optional lookup index for large dictionaries, owned by the
    // implementation in Collections.cpp (nullptr until built).
    void *index = nullptr;
};
// A dictionary of five entries in 120 bytes, an array of eleven in 120.
static_assert(sizeof(ZAVCFArray) == 32 && sizeof(ZAVCFDictionary) == 40);

struct ZAVCFURL final : zavcf::Object {
    ZAVCFURL() : Object(zavcf::kTypeIDURL) {}
    ~ZAVCFURL() override;
    bool isFileURL = true;
    std::string path; // file URLs: absolute, no trailing slash ("/" for the root)
    bool isDirectory = false;
    std::string urlString; // other URLs: the text as given
    // Built on first CFURLGetString, released with the URL.
    mutable std::atomic<CFStringRef> cachedString{nullptr};
};

struct ZAVCFBundle final : zavcf::Object {
    ZAVCFBundle() : Object(zavcf::kTypeIDBundle) {}
    ~ZAVCFBundle() override;
    std::string path; // the bundle folder
    mutable bool infoLoaded = false;
    mutable CFDictionaryRef info = nullptr; // owned
};

namespace zavcf {

// Helpers shared by the compat sources.
inline const ZAVCFString *str(CFTypeRef cf)
{
    return static_cast<const ZAVCFString *>(cf);
}
inline ZAVCFString *mstr(CFTypeRef cf)
{
    return const_cast<ZAVCFString *>(static_cast<const ZAVCFString *>(cf));
}

// A new immutable string holding already-valid UTF-8 (not checked here).
CFStringRef makeString(std::string_view utf8);
// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUTF8(std::string_view bytes);

} // namespace zavcf
