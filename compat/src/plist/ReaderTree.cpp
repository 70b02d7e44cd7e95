// The tree the XML reader builds (ReaderTree.hpp): the paths out of line,
// the leaves that are not found in a share cache, and the containers.

#include "plist/ReaderTree.hpp"

namespace zavcf::plist {

Fault checkLeaf(Elem e, std::string_view text, std::vector<uint8_t> &bytes)
{
    switch (e) {
    case Elem::True:
    case Elem::False:
        return trim(text).empty() ? Fault::None : Fault::TextInside;
    case Elem::Integer: {
        IntegerRead read;
        return parseInteger(text, read) ? Fault::None : Fault::BadValue;
    }
    case Elem::Real: {
        double d;
        return parseReal(text, d) ? Fault::None : Fault::BadValue;
    }
    case Elem::Date: {
        double at;
        return parseDate(text, at) ? Fault::None : Fault::BadValue;
    }
    case Elem::Data:
        bytes.clear();
        return parseBase64(text, bytes) ? Fault::None : Fault::BadBase64;
    default:
        return Fault::None;
    }
}

void ReaderTree::restart(CFOptionFlags mutability, size_t documentBytes)
{
    drop();
    blocks_.restart(documentBytes >= kBlocksFrom);
    mutableContainers_ = mutability != kCFPropertyListImmutable;
    mutableLeaves_ = mutability == kCFPropertyListMutableContainersAndLeaves;
}

// The caches let go of what they hold: nothing of a document stays in the
// reader once its tree is taken or dropped.
Object *ReaderTree::take()
{
    flushCaches(); // the tree leaves the reader with its counts right
    for (const void *child : pending_)
        letGo(zavcf::obj(child));
    pending_.truncate(0);
    strings_.clear();
    integers_.clear();
    return const_cast<Object *>(std::exchange(root_, nullptr));
}

void ReaderTree::drop() noexcept
{
    flushCaches();
    for (const void *child : pending_)
        letGo(zavcf::obj(child));
    pending_.truncate(0);
    if (root_) letGo(std::exchange(root_, nullptr));
    strings_.clear();
    integers_.clear();
}

// A child into pending_ when it is full (it takes over the reference; let
// go of when the push finds no memory, after the caches' counts are brought
// up to date: a child the string cache has just made holds only the slot's
// count, and releasing it first would free what the slot still holds), or
// the top-level value.
void ReaderTree::placeElsewhere(const Object *v, size_t depth)
{
    if (depth == 0) {
        assert(!root_ && "the machine lets one top-level value through");
        root_ = v;
        return;
    }
    try {
        pending_.push_back(v);
    } catch (...) {
        flushCaches();
        letGo(v);
        throw;
    }
}

void ReaderTree::keyElsewhere(const ZAVCFString *hit, std::string_view text)
{
    placeElsewhere(hit ? hit : strings_.get(text), 1);
}

void ReaderTree::integerElsewhere(const IntegerRead &read, size_t depth)
{
    place(integers_.get(read), depth);
}

// Every leaf that value() did not place itself.
Fault ReaderTree::valueElsewhere(Elem e, std::string_view text, size_t depth)
{
    const Object *v = nullptr;
    switch (e) {
    case Elem::String:
        v = mutableLeaves_ ? ZAVCFString::in(&blocks_, text, true) : strings_.get(text);
        break;
    case Elem::True:
    case Elem::False:
        if (!trim(text).empty()) return Fault::TextInside;
        v = e == Elem::True ? kCFBooleanTrue : kCFBooleanFalse;
        break;
    case Elem::Real: {
        double d;
        if (!parseReal(text, d)) return Fault::BadValue;
        auto *n = new ZAVCFNumber();
        n->kind = ZAVCFNumber::Kind::Real;
        n->d = d;
        v = n;
        break;
    }
    case Elem::Date: {
        double at;
        if (!parseDate(text, at)) return Fault::BadValue;
        v = new ZAVCFDate(at);
        break;
    }
    case Elem::Data: {
        auto d = zavcf::make<ZAVCFData>();
        d->isMutable = mutableLeaves_;
        if (!parseBase64(text, d->bytes)) return Fault::BadBase64;
        v = d.hand();
        break;
    }
    default:
        assert(false && "the machine hands over leaves only");
        return Fault::None;
    }
    place(v, depth);
    return Fault::None;
}

// A container made at its close, with its children (then all known) in the
// same allocation.
void ReaderTree::close(bool isDict, size_t first, size_t depth)
{
    const void **begin = pending_.begin() + first;
    const size_t n = pending_.size() - first;
    Object *c;
    if (isDict) {
        ZAVCFDictionary *d = ZAVCFDictionary::withRoom(n / 2, &blocks_);
        d->isMutable = mutableContainers_;
        // Keys and values alternate, as a dictionary's entries hold them.
        static_assert(sizeof(ZAVCFEntry) == 2 * sizeof(const void *));
        d->entries.assignBytes(begin, n / 2); // room made: does not throw
        pending_.truncate(first);
        try {
            mergeDuplicateKeys(d, [this] { flushCaches(); });
        } catch (...) {
            flushCaches();
            letGo(d);
            throw;
        }
        c = d;
    } else {
        ZAVCFArray *a = ZAVCFArray::withRoom(n, &blocks_);
        a->isMutable = mutableContainers_;
        a->values.assign(begin, begin + n);
        pending_.truncate(first);
        c = a;
    }
    place(c, depth);
}

} // namespace zavcf::plist
