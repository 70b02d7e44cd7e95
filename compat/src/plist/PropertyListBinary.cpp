// The binary property-list reader ("bplist00", as Core Foundation, plutil,
// plistlib and libplist write it).
//
// A file is a header, the objects, a table of their offsets and a trailer of
// 32 bytes that gives the table's place, the widths of an offset and of an
// object reference, the number of objects and the top object. Objects refer
// to one another by their index in the table, so a file is a graph: writers
// share equal strings and numbers (plistlib and Core Foundation do), and a
// hostile file can point anywhere, claim any count, or make a container hold
// itself. So the trailer and the whole offset table are checked before any
// object is read, and a first pass walks the graph from the top before
// anything is built: every count against the bytes that must back it, every
// reference against the number of objects, a container met again while it
// is walked is a loop, nesting has the XML reader's bound along the longest
// path through shared containers, and what the tree will cost, counted as
// if every place held its own copy of a shared value (as a tree read for
// changing must, and as the XML form does), is bounded by the file's size:
// a small file of containers shared many times over fails at once instead
// of asking for gigabytes. Each container is walked once. The second pass
// builds the tree and checks the values (text, ranges); an immutable tree
// shares what the file shares.
//
// The tree is the one the XML reader gives for the same document: the same
// types and values, the same mutability, immutable keys, the last of two
// equal keys winning. What the XML form has no place for is a fault: null,
// fill bytes, sets, a key that is not a string, integers outside -2^63 ..
// 2^64-1, dates outside the years 1 .. 9999, text that is not text (a byte
// above 0x7F in ASCII). A UID (of keyed archives) becomes the dictionary
// {"CF$UID": n} that Core Foundation writes for one in XML. Text XML 1.0
// cannot carry (control characters, U+FFFE, a lone surrogate in UTF-16) is
// read, as Core Foundation reads it: the reads go on, and a save of such a
// tree fails as for any string of a caller, leaving the file as it was
// (zavrec check names such texts).
//
// The file is divided into: the owning reference, the reader's state and
// checks, the first pass, the second pass (leaves, then containers), and the
// entry.

#include "plist/PropertyListBinary.hpp"

#include "core/CoreInternal.hpp"
#include "plist/PropertyList.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using zavcf::Object;

// ---- the owning reference -------------------------------------------------

// One reference, released unless handed on (common/CFRef.hpp). Everything
// the reader makes is held by one of these until a container takes it, so
// that an exception thrown anywhere inside (an allocation that fails) frees
// what was built.
using Ref = zavsys::CFRef<Object *, zavcf::ObjectRelease>;

// A second reference to the same object.
Ref share(const Ref &ref)
{
    ref->retain();
    return Ref(ref.get());
}

// ---- the reader's state and checks ----------------------------------------

// The high four bits of an object's first byte.
enum Kind : uint8_t {
    kSimple = 0x0, // null, false, true, fill
    kInteger = 0x1,
    kReal = 0x2,
    kDate = 0x3,
    kData = 0x4,
    kASCII = 0x5,
    kUTF16 = 0x6,
    kUID = 0x8,
    kArray = 0xA,
    kOrderedSet = 0xB,
    kSet = 0xC,
    kDictionary = 0xD,
};

#define ZAV_TEXT_OF(x) ZAV_TEXT_OF_DIGITS(x)
#define ZAV_TEXT_OF_DIGITS(x) #x
constexpr char kTooDeep[] = "nesting deeper than " ZAV_TEXT_OF(ZAV_PLIST_MAX_DEPTH);

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

// What a tree may cost, in bytes as estimated for the most mutable tree: a
// container, text or data 64 and its slots (8 for an array's value, 16 for
// a dictionary's entry) or bytes; a number or date, which every tree
// shares, 16 for each place that holds it; a boolean nothing. A shared
// value counts at every place that holds it, as in the XML form of the
// tree, whether it is shared or copied: so a file reads or fails alike for
// every mutability, and no tree it gives is too large to walk or to write.
// Files as writers make them cost a few times their size; 8 MiB at least
// is allowed, for a small file that shares a long text many times.
constexpr uint64_t kObjectCost = 64;
constexpr uint64_t kSharedLeafCost = 16;
constexpr uint64_t kCostPerFileByte = 64;
constexpr uint64_t kSmallestBudget = uint64_t(8) << 20;

// Where an object stands in the first pass: not met, open (its children
// are being measured), or measured, with its height (the containers on its
// longest downward path, itself included) added to kMeasured.
enum : uint16_t { kUnseen = 0, kOpen = 1, kMeasured = 2 };

double realOf(uint64_t bits, size_t width)
{
    if (width == 4) {
        const auto narrow = static_cast<uint32_t>(bits);
        float f;
        std::memcpy(&f, &narrow, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// An object's first byte and what follows it, checked against the bounds:
// its kind, the low four bits, where its content begins and its count (of
// characters, bytes, references or entries; for a number, its width).
struct Header {
    unsigned kind = 0;
    unsigned low = 0;
    size_t at = 0;
    uint64_t n = 0;
};

inline bool isContainer(unsigned kind)
{
    return kind == kArray || kind == kDictionary || kind == kUID;
}
inline bool isText(unsigned kind)
{
    return kind == kASCII || kind == kUTF16;
}

class BinaryReader {
  public:
    BinaryReader(const uint8_t *bytes, size_t size, CFOptionFlags mutability)
        : bytes_(bytes), size_(size), mutableContainers_(mutability != kCFPropertyListImmutable),
          mutableLeaves_(mutability == kCFPropertyListMutableContainersAndLeaves),
          budget_(std::max(kSmallestBudget, kCostPerFileByte * size))
    {
    }

    Ref read(std::string &error);

  private:
    uint64_t bigEndian(size_t at, size_t width) const
    {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i)
            v = (v << 8) | bytes_[at + i];
        return v;
    }
    size_t offsetOf(uint64_t index) const
    {
        return static_cast<size_t>(bigEndian(tableAt_ + index * offsetSize_, offsetSize_));
    }
    // Bytes left between `at` and the end of the objects.
    size_t left(size_t at) const { return tableAt_ - at; }
    uint64_t child(const Header &h, uint64_t k) const
    {
        return bigEndian(h.at + k * refSize_, refSize_);
    }

    [[gnu::cold]] Ref fail(const char *what);
    [[gnu::cold]] Ref fail(uint64_t index, const char *what);
    // The same, for the checks that answer yes or no.
    [[gnu::cold]] bool refuse(const char *what)
    {
        fail(what);
        return false;
    }
    [[gnu::cold]] bool refuse(uint64_t index, const char *what)
    {
        fail(index, what);
        return false;
    }

    bool readTrailer();
    bool header(uint64_t index, Header &h);
    bool count(uint64_t index, size_t &at, unsigned low, uint64_t &n);
    bool measure(uint64_t index, unsigned depth, bool asKey, uint64_t &cost, unsigned &height);

    Ref build(uint64_t index, bool asKey);
    Ref leaf(uint64_t index, const Header &h, bool asKey);
    Ref number(ZAVCFNumber::Kind kind, uint64_t bits);
    Ref integer(uint64_t index, const Header &h);
    Ref date(uint64_t index, const Header &h);
    Ref ascii(uint64_t index, const Header &h, bool asKey);
    Ref utf16(const Header &h, bool asKey);
    Ref array(const Header &h);
    Ref dictionary(const Header &h);
    Ref uid(const Header &h);

    const uint8_t *const bytes_;
    const size_t size_;
    const bool mutableContainers_;
    const bool mutableLeaves_;
    const uint64_t budget_;

    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t count_ = 0;
    uint64_t top_ = 0;
    size_t tableAt_ = 0; // also where the objects end

    // One per object of the table.
    struct Slot {
        Ref shared;        // the object, once built, where every place may hold it
        uint64_t cost = 0; // a container's tree, at each place that holds it
        uint16_t state = kUnseen;
    };
    std::vector<Slot> slots_;
    Ref uidKey_; // "CF$UID", made once
    std::string error_;
};

Ref BinaryReader::fail(const char *what)
{
    if (error_.empty()) error_ = std::string("binary property list: ") + what;
    return {};
}

Ref BinaryReader::fail(uint64_t index, const char *what)
{
    if (error_.empty())
        error_ = "binary property list: object " + std::to_string(index) + ": " + what;
    return {};
}

// The objects, then the offset table, then the trailer, with nothing between
// or beyond them: so the number of objects is bounded by the file's size.
// Every offset is checked here, once.
bool BinaryReader::readTrailer()
{
    if (size_ < kHeaderSize + 2 + kTrailerSize) return refuse("too short");
    const size_t t = size_ - kTrailerSize;
    offsetSize_ = bytes_[t + 6];
    refSize_ = bytes_[t + 7];
    count_ = bigEndian(t + 8, 8);
    top_ = bigEndian(t + 16, 8);
    const uint64_t tableAt = bigEndian(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
        return refuse("offsets or references of a width other than 1 to 8 bytes");
    if (tableAt <= kHeaderSize || tableAt > t)
        return refuse("the offset table lies outside the file");
    tableAt_ = static_cast<size_t>(tableAt);
    const size_t tableBytes = t - tableAt_;
    if (count_ == 0 || tableBytes % offsetSize_ != 0 || tableBytes / offsetSize_ != count_)
        return refuse("the object count does not fill the offset table");
    // At least one byte per object; the table below holds a slot for each.
    if (count_ > tableAt_ - kHeaderSize)
        return refuse("more objects than the bytes that hold them");
    if (top_ >= count_) return refuse("the top object is not in the table");
    for (uint64_t i = 0; i < count_; ++i) {
        const size_t at = offsetOf(i);
        if (at < kHeaderSize || at >= tableAt_)
            return refuse(i, "its offset lies outside the objects");
    }
    slots_.resize(count_);
    return true;
}

// The count of a marker: its low four bits, or for 0xF an integer of 1, 2,
// 4 or 8 bytes after it.
bool BinaryReader::count(uint64_t index, size_t &at, unsigned low, uint64_t &n)
{
    if (low != 0xF) {
        n = low;
        return true;
    }
    if (left(at) < 1) return refuse(index, "its length lies past the end");
    const uint8_t marker = bytes_[at++];
    if (marker >> 4 != kInteger || (marker & 0xF) > 3)
        return refuse(index, "its length is not an integer of 1 to 8 bytes");
    const size_t width = size_t(1) << (marker & 0xF);
    if (left(at) < width) return refuse(index, "its length lies past the end");
    n = bigEndian(at, width);
    at += width;
    return true;
}

// The kinds the XML form has a place for, each with its content inside the
// objects.
bool BinaryReader::header(uint64_t index, Header &h)
{
    size_t at = offsetOf(index);
    const uint8_t marker = bytes_[at++];
    h.kind = marker >> 4;
    h.low = marker & 0xF;
    h.at = at;
    size_t width = 0; // of a fixed-size content
    switch (h.kind) {
    case kSimple:
        if (marker == 0x08 || marker == 0x09) return true;
        if (marker == 0x00) return refuse(index, "null has no place in a property list");
        return refuse(index, "an unknown simple value");
    case kInteger:
        if (h.low > 4) return refuse(index, "an integer of more than 16 bytes");
        width = size_t(1) << h.low;
        break;
    case kReal:
        if (h.low != 2 && h.low != 3) return refuse(index, "a real of other than 4 or 8 bytes");
        width = size_t(1) << h.low;
        break;
    case kDate:
        if (h.low != 3) return refuse(index, "a date of other than 8 bytes");
        width = 8;
        break;
    case kUID:
        width = h.low + 1;
        if (width > 8) return refuse(index, "a UID of more than 8 bytes");
        break;
    case kData:
    case kASCII:
    case kUTF16:
    case kArray:
    case kDictionary: {
        if (!count(index, at, h.low, h.n)) return false;
        h.at = at;
        const uint64_t unit = h.kind == kUTF16        ? 2
                              : h.kind == kArray      ? refSize_
                              : h.kind == kDictionary ? 2 * refSize_
                                                      : 1;
        if (h.n > left(at) / unit) return refuse(index, "its content lies past the end");
        return true;
    }
    case kSet:
    case kOrderedSet:
        return refuse(index, "a set has no place in a property list");
    default:
        return refuse(index, "an unknown type of object");
    }
    if (left(at) < width) return refuse(index, "its content lies past the end");
    h.n = width;
    return true;
}

// ---- the first pass: the shape --------------------------------------------

// Walks the graph from the top before anything is built: headers and
// references in bounds, keys that are strings, no loops, the nesting bound,
// and the cost of the tree. Each container is walked once; a container met
// again brings its height and cost along. `height` gets the object's height
// (0 for a leaf), `cost` its tree's.
bool BinaryReader::measure(uint64_t index, unsigned depth, bool asKey, uint64_t &cost,
                           unsigned &height)
{
    Header h;
    if (!header(index, h)) return false;
    if (asKey && !isText(h.kind)) return refuse(index, "a key that is not a string");
    if (!isContainer(h.kind)) {
        height = 0;
        cost = h.kind == kData || h.kind == kASCII ? kObjectCost + h.n
               : h.kind == kUTF16                  ? kObjectCost + 2 * h.n
               : h.kind == kSimple                 ? 0
                                                   : kSharedLeafCost;
        return true;
    }
    Slot &slot = slots_[index]; // the table is never resized while it is walked
    if (slot.state == kOpen) return refuse(index, "a container that holds itself");
    if (slot.state >= kMeasured) {
        height = slot.state - kMeasured;
        if (depth + height > ZAV_PLIST_MAX_DEPTH) return refuse(index, kTooDeep);
        cost = slot.cost;
        return true;
    }
    if (depth >= ZAV_PLIST_MAX_DEPTH) return refuse(index, kTooDeep);
    slot.state = kOpen;
    // A UID is a dictionary of one entry, its key and its number.
    uint64_t total = h.kind == kArray        ? kObjectCost + 8 * h.n
                     : h.kind == kDictionary ? kObjectCost + 16 * h.n
                                             : 3 * kObjectCost + 16;
    unsigned below = 0;
    const uint64_t refs = h.kind == kDictionary ? 2 * h.n : h.kind == kArray ? h.n : 0;
    for (uint64_t k = 0; k < refs; ++k) {
        uint64_t childCost = 0; // set by measure() whenever it succeeds
        unsigned childHeight = 0;
        const bool key = h.kind == kDictionary && k < h.n;
        const uint64_t next = child(h, k);
        if (next >= count_)
            return refuse(index, "a reference to an object that is not in the table");
        if (!measure(next, depth + 1, key, childCost, childHeight)) return false;
        total += childCost; // each at most the budget: no overflow
        if (total > budget_) return refuse("the tree would be larger than the file allows");
        below = std::max(below, childHeight);
    }
    height = below + 1;
    slot.state = static_cast<uint16_t>(kMeasured + height);
    slot.cost = cost = total;
    return true;
}

// ---- the second pass: the leaves ------------------------------------------

Ref BinaryReader::build(uint64_t index, bool asKey)
{
    Header h;
    header(index, h); // checked by the first pass
    Slot &slot = slots_[index];
    // Shared where the XML form's tree could not tell: immutable values, and
    // keys, which are always immutable.
    const bool mayShare = isContainer(h.kind)
                              ? !mutableContainers_
                              : asKey || !mutableLeaves_ || (!isText(h.kind) && h.kind != kData);
    if (mayShare && slot.shared) return share(slot.shared);
    Ref made = h.kind == kArray        ? array(h)
               : h.kind == kDictionary ? dictionary(h)
               : h.kind == kUID        ? uid(h)
                                       : leaf(index, h, asKey);
    if (made && mayShare) slot.shared = share(made);
    return made;
}

Ref BinaryReader::leaf(uint64_t index, const Header &h, bool asKey)
{
    switch (h.kind) {
    case kSimple:
        return Ref(const_cast<ZAVCFBoolean *>(h.low == 9 ? kCFBooleanTrue : kCFBooleanFalse));
    case kInteger:
        return integer(index, h);
    case kReal: {
        Ref made = number(ZAVCFNumber::Kind::Real, 0);
        static_cast<ZAVCFNumber *>(made.get())->d = realOf(bigEndian(h.at, h.n), h.n);
        return made;
    }
    case kDate:
        return date(index, h);
    case kData: {
        Ref made(new ZAVCFData());
        auto *d = static_cast<ZAVCFData *>(made.get());
        d->isMutable = mutableLeaves_;
        d->bytes.assign(bytes_ + h.at, bytes_ + h.at + h.n);
        return made;
    }
    case kASCII:
        return ascii(index, h, asKey);
    default:
        return utf16(h, asKey);
    }
}

Ref BinaryReader::number(ZAVCFNumber::Kind kind, uint64_t bits)
{
    Ref made(new ZAVCFNumber());
    auto *n = static_cast<ZAVCFNumber *>(made.get());
    n->kind = kind;
    n->u = bits;
    return made;
}

// Core Foundation writes 0 .. 2^32-1 in 1, 2 or 4 bytes, unsigned; every
// negative number in 8 bytes, two's complement, as the other values up to
// 2^63-1; and 2^63 .. 2^64-1 in 16 bytes, the high eight zero. A value of
// 16 bytes is read as the signed 128-bit number it is, and must lie in
// -2^63 .. 2^64-1, the range the XML reader takes.
Ref BinaryReader::integer(uint64_t index, const Header &h)
{
    if (h.n <= 8) return number(ZAVCFNumber::Kind::Int64, bigEndian(h.at, h.n));
    const uint64_t high = bigEndian(h.at, 8);
    const uint64_t bits = bigEndian(h.at + 8, 8);
    const bool aboveInt64 = bits > static_cast<uint64_t>(INT64_MAX);
    if (high == 0)
        return number(aboveInt64 ? ZAVCFNumber::Kind::UInt64 : ZAVCFNumber::Kind::Int64, bits);
    if (high == UINT64_MAX && aboveInt64) return number(ZAVCFNumber::Kind::Int64, bits);
    return fail(index, "an integer outside -2^63 .. 2^64-1");
}

// Seconds since 2001-01-01 as an 8-byte real. Fractions are kept, as Core
// Foundation keeps them (the XML form writes whole seconds).
Ref BinaryReader::date(uint64_t index, const Header &h)
{
    const double when = realOf(bigEndian(h.at, 8), 8);
    if (!zavcf::plist::dateInRange(when)) return fail(index, "a date outside the years 1 to 9999");
    return Ref(new ZAVCFDate(when));
}

Ref BinaryReader::ascii(uint64_t index, const Header &h, bool asKey)
{
    const auto *p = bytes_ + h.at;
    for (uint64_t i = 0; i < h.n; ++i)
        if (p[i] >= 0x80) return fail(index, "an ASCII string with a byte above 0x7F");
    return Ref(new ZAVCFString(std::string(reinterpret_cast<const char *>(p), h.n),
                               mutableLeaves_ && !asKey));
}

// Big-endian UTF-16, surrogates in pairs; a lone one is kept as a string
// keeps it (core/CoreInternal.hpp, utf8FromUTF16). The text is measured
// first, so that it is allocated once at its size.
Ref BinaryReader::utf16(const Header &h, bool asKey)
{
    auto unit = [&](uint64_t i) { return static_cast<uint32_t>(bigEndian(h.at + 2 * i, 2)); };
    // Walks the text: code points to `put`.
    auto walk = [&](auto put) {
        for (uint64_t i = 0; i < h.n; ++i) {
            uint32_t c = unit(i);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < h.n) {
                const uint32_t next = unit(i + 1);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                    ++i;
                }
            }
            put(c);
        }
    };
    size_t length = 0;
    walk([&](uint32_t c) { length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; });
    std::string text;
    text.reserve(length);
    walk([&](uint32_t c) { zavcf::appendUTF8(text, c); });
    return Ref(new ZAVCFString(std::move(text), mutableLeaves_ && !asKey));
}

// ---- the second pass: the containers --------------------------------------

// Shared only in an immutable tree; a mutable one gets a copy at every
// place, which the first pass has paid for.
Ref BinaryReader::array(const Header &h)
{
    Ref made(ZAVCFArray::withRoom(h.n));
    auto *a = static_cast<ZAVCFArray *>(made.get());
    a->isMutable = mutableContainers_;
    for (uint64_t k = 0; k < h.n; ++k) {
        Ref v = build(child(h, k), false);
        if (!v) return {};
        a->values.push_back(v.release()); // room made: does not throw
    }
    return made;
}

// The keys' references, then the values'.
Ref BinaryReader::dictionary(const Header &h)
{
    Ref made(ZAVCFDictionary::withRoom(h.n));
    auto *d = static_cast<ZAVCFDictionary *>(made.get());
    d->isMutable = mutableContainers_;
    for (uint64_t k = 0; k < h.n; ++k) {
        Ref key = build(child(h, k), true);
        if (!key) return {};
        Ref v = build(child(h, h.n + k), false);
        if (!v) return {};
        d->entries.emplace_back(key.release(), v.release()); // room made: does not throw
    }
    zavcf::plist::mergeDuplicateKeys(d, [] {});
    return made;
}

// A UID of 1 to 8 bytes, unsigned.
Ref BinaryReader::uid(const Header &h)
{
    const uint64_t bits = bigEndian(h.at, h.n);
    Ref n = number(bits > static_cast<uint64_t>(INT64_MAX) ? ZAVCFNumber::Kind::UInt64
                                                           : ZAVCFNumber::Kind::Int64,
                   bits);
    if (!uidKey_) uidKey_ = Ref(new ZAVCFString("CF$UID", false));
    Ref made(ZAVCFDictionary::withRoom(1));
    auto *d = static_cast<ZAVCFDictionary *>(made.get());
    d->isMutable = mutableContainers_;
    d->entries.emplace_back(share(uidKey_).release(), n.release());
    return made;
}

// ---- the entry ------------------------------------------------------------

Ref BinaryReader::read(std::string &error)
{
    Ref root;
    uint64_t cost;
    unsigned height;
    if (readTrailer() && measure(top_, 0, false, cost, height)) root = build(top_, false);
    if (!root) error = error_;
    return root;
}

} // namespace

namespace zavcf::plist {

Object *readBinary(const uint8_t *bytes, size_t size, CFOptionFlags mutability, std::string &error)
{
    BinaryReader reader(bytes, size, mutability);
    return reader.read(error).release();
}

} // namespace zavcf::plist
