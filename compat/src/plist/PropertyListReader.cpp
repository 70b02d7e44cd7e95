// The XML property-list reader. expat tokenises; the handlers below build the
// tree directly from the object structs, one container stack, one reused
// text buffer. The input is untrusted (any user may place a file where the
// store or an Info.plist is looked for), so the reader is strict: no entity
// declarations, no undefined or external entities, bounded nesting, and
// every departure from the format is an error.
//
// expat asks PropertyListEncodings.cpp for the encodings it does not know
// itself. The values of scalar elements are read by PropertyListScalars.cpp,
// equal ones shared through ShareCache.hpp. PropertyListFile.cpp has the
// entry points: a document in memory or in a file is read into the reader's
// buffer through XmlSteps, or goes to the binary reader
// (PropertyListBinary.cpp) when its first eight bytes say so.

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"
#include "plist/PropertyListElements.hpp"
#include "plist/PropertyListEncodings.hpp"
#include "plist/PropertyListScalars.hpp"
#include "plist/ShareCache.hpp"

#include <expat.h>

#include <cassert>
#include <cstring>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

namespace {

using zavcf::Object;
using zavcf::plist::classify;
using zavcf::plist::clip;
using zavcf::plist::isTabRun;
using zavcf::plist::Elem;
using zavcf::plist::elemName;
using zavcf::plist::IntegerRead;
using zavcf::plist::isXMLSpace;
using zavcf::plist::trim;
using zavcf::plist::IntegerCache;
using zavcf::plist::StringCache;

// An open container: made when it closes, with its children (then all
// known) in the same allocation.
struct Frame {
    bool built; // false: a container read but not built
    bool isDict;
    size_t first; // where its children begin in Reader::pending_
};

// The parser, freed on every way out of a parse.
struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

class Reader {
  public:
    // With onlyKey, a top-level dictionary is built with only the entries
    // whose key is onlyKey (its UTF-8 bytes); every other value is read and
    // checked as always, but not built.
    Reader(CFOptionFlags mutability, size_t documentBytes, const std::string *onlyKey)
        : mutableContainers_(mutability != kCFPropertyListImmutable),
          mutableLeaves_(mutability == kCFPropertyListMutableContainersAndLeaves),
          choosy_(onlyKey != nullptr), onlyKey_(onlyKey ? *onlyKey : std::string_view()),
          blocks_(documentBytes >= kBlocksFrom)
    {
        stack_.reserve(32);
        pending_.reserve(256);
    }
    ~Reader()
    {
        zavcf::plist::returnParser(parser_.release(), fed_);
        flushCaches();
        for (const void *child : pending_)
            letGo(zavcf::obj(child));
        if (root_) letGo(root_);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // A document read or copied into the parser's buffer: begin(), then
    // room() for what is read and feed() of what was put there, then
    // finish(). feed() gives false once the document failed.
    XML_Parser begin();
    char *room(size_t length);
    bool feed(size_t length, bool final);
    Object *finish(std::string &error);

  private:
    // The handlers run inside XML_Parse, between expat's C frames: nothing
    // may leave them by an exception. Memory that runs out in one stops the
    // parser; parse() reports it once XML_Parse has returned.
    template <typename Work> static void handle(void *ud, Work work) noexcept
    {
        auto *self = static_cast<Reader *>(ud);
        try {
            work(*self);
        } catch (...) {
            self->ranOutOfMemory();
        }
    }
    // start() and end() catch for themselves, so that these calls stay
    // jumps.
    static void XMLCALL onStart(void *ud, const XML_Char *name, const XML_Char **)
    {
        static_cast<Reader *>(ud)->start(name);
    }
    static void XMLCALL onEnd(void *ud, const XML_Char *) { static_cast<Reader *>(ud)->end(); }
    // Most calls are the white space between elements, which allocates
    // nothing: the parts that do catch for themselves (text() is noexcept).
    static void XMLCALL onText(void *ud, const XML_Char *s, int len)
    {
        static_cast<Reader *>(ud)->text(s, len);
    }
    static void XMLCALL onEntityDecl(void *ud, const XML_Char *, int, const XML_Char *, int,
                                     const XML_Char *, const XML_Char *, const XML_Char *,
                                     const XML_Char *)
    {
        handle(ud, [](Reader &r) { r.fail("entity declarations are not allowed"); });
    }
    static void XMLCALL onSkippedEntity(void *ud, const XML_Char *name, int)
    {
        handle(ud,
               [name](Reader &r) { r.fail(std::string("undefined entity &") + name + ";"); });
    }
    static int XMLCALL onExternalEntity(XML_Parser p, const XML_Char *, const XML_Char *,
                                        const XML_Char *, const XML_Char *)
    {
        handle(XML_GetUserData(p),
               [](Reader &r) { r.fail("external entities are not allowed"); });
        return XML_STATUS_ERROR;
    }

    [[gnu::cold, gnu::noinline]] void fail(std::string message)
    {
        if (failed_) return;
        failed_ = true;
        freshLeaf_ = false;
        stopped_ = true;
        XML_StopParser(parser_.get(), XML_FALSE);
        error_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ": " +
                 message;
    }
    // No memory even for a message: only flags, set without allocating.
    [[gnu::cold, gnu::noinline]] void ranOutOfMemory() noexcept
    {
        outOfMemory_ = true;
        if (!stopped_) XML_StopParser(parser_.get(), XML_FALSE);
        stopped_ = true;
        failed_ = true;
        freshLeaf_ = false;
    }
    // The message built from pieces out of line, so that the handlers'
    // common paths carry no string building.
    [[gnu::cold, gnu::noinline]] void fail(const char *a, const char *b = "", const char *c = "",
                                           const char *d = "", const char *e = "")
    {
        fail(std::string(a) + b + c + d + e);
    }
    [[gnu::cold, gnu::noinline]] void failTextOutsideValue() noexcept
    {
        handle(this, [](Reader &r) { r.fail("text outside a value"); });
    }
    [[gnu::cold, gnu::noinline]] void failTooDeep()
    {
        fail("nesting deeper than " + std::to_string(ZAV_PLIST_MAX_DEPTH));
    }
    [[gnu::cold, gnu::noinline]] void failMissingValue(std::string_view key)
    {
        fail("missing value for key \"" + clip(key) + "\"");
    }
    // "bad <integer> "12x"" and the like, quoting the value read.
    [[gnu::cold, gnu::noinline]] void failBadValue(const char *what)
    {
        fail(std::string("bad <") + what + "> \"" + clip(leafText()) + "\"");
    }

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

    void start(const char *name) noexcept;
    void startElsewhere(Elem e, const char *name) noexcept;
    void openLeaf(Elem e);
    void end() noexcept;
    void endLeaf() noexcept;
    void endInteger() noexcept;
    void pushKey(const ZAVCFString *key) noexcept;
    void pushValue(const Object *value) noexcept;
    void keepElsewhere(const Object *child) noexcept;
    void attachValueElsewhere(const Object *value) noexcept;
    void endContainer() noexcept;
    void text(const char *s, int len) noexcept;
    void moreText(const char *s, int len) noexcept;
    void appendText(const char *s, int len) noexcept;
    bool attach(Object *value);
    bool attachElsewhere(Object *value);
    Object *makeLeaf();
    void endKeyChoosing();
    void endSkippedLeaf();
    void endSkippedContainer();
    void closeDict(ZAVCFDictionary *d);
    void keep(const Object *child);

    ParserHandle parser_;
    size_t fed_ = 0; // bytes of the document parsed so far
    bool outOfMemory_ = false;
    bool stopped_ = false;
    const bool mutableContainers_;
    const bool mutableLeaves_;
    bool failed_ = false;
    bool sawPlist_ = false;
    bool inLeaf_ = false;
    // The open leaf has had no text yet (and nothing failed): its text may
    // be seen in place.
    bool freshLeaf_ = false;
    Elem leaf_ = Elem::Unknown;
    // What the open container takes next: kept as each child comes, so
    // that a start tag is checked without looking at the stack.
    enum class Place : uint8_t { Top, Array, DictKey, DictValue };
    Place place_ = Place::Top;
    // Choosing: the top-level dictionary's values are built only under
    // onlyKey_. skip_: the open value, and all within it, is read and
    // checked but not built; skippedKey_ is the last key read there (or the
    // last top-level key passed over, when lastKeySkipped_), for a message.
    const bool choosy_;
    bool skip_ = false;
    bool lastKeySkipped_ = false;
    const std::string_view onlyKey_;
    std::string skippedKey_;
    std::vector<uint8_t> skippedBytes_;
    std::vector<Frame> stack_;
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
    zavcf::Blocks blocks_;
    StringCache strings_{&blocks_};
    IntegerCache integers_;
    Object *root_ = nullptr;
    // The text of the open value: most often one piece of expat's input
    // buffer, seen in place (`view_`, valid until the next XML_Parse call);
    // otherwise, or once it would outlive that, copied into `text_`.
    std::string text_;
    std::string_view view_;
    bool viewed_ = false;
    // expat's input buffer during the current XML_Parse call (null: not
    // asked yet).
    const char *bufferBegin_ = nullptr;
    size_t bufferSize_ = 0;
    std::string_view leafText() const { return viewed_ ? view_ : std::string_view(text_); }
    bool inInputBuffer(const char *s, size_t len) const;
    bool askInputBuffer();
    void keepLeafText();
    std::string error_;
};

// Takes over the reference `value` (one a cache handed out, perhaps).
inline bool Reader::attach(Object *value)
{
    // The common case, with room in pending_ for one more: nothing can fail.
    if (!stack_.empty() && pending_.size() < pending_.capacity()) {
        pending_.push_back(value);
        return true;
    }
    return attachElsewhere(value);
}

[[gnu::noinline]] bool Reader::attachElsewhere(Object *value)
{
    if (stack_.empty()) {
        if (root_) {
            flushCaches();
            letGo(value);
            fail("more than one top-level object");
            return false;
        }
        root_ = value;
        return true;
    }
    keep(value);
    return true;
}

// A child into pending_, which takes over its reference; let go of when
// the push finds no memory (after the caches' counts are brought up to date:
// a child the string cache has just made holds only the slot's count, and
// releasing it first would free what the slot still holds).
inline void Reader::keep(const Object *child)
{
    try {
        pending_.push_back(child);
    } catch (...) {
        flushCaches();
        letGo(child);
        throw;
    }
}

// Most start tags open a key or a value of the place the reader is at:
// told here without a call. Containers, <plist> and every fault go on
// out of line.
inline void Reader::start(const char *name) noexcept
{
    const Elem e = classify(name);
    if (!failed_ && !inLeaf_) {
        if (e == Elem::Key ? place_ == Place::DictKey
                           : e >= Elem::String && e <= Elem::Data && place_ != Place::DictKey &&
                                 (place_ != Place::Top || !root_)) {
            openLeaf(e);
            return;
        }
    }
    startElsewhere(e, name);
}

inline void Reader::openLeaf(Elem e)
{
    inLeaf_ = true;
    freshLeaf_ = true;
    leaf_ = e;
    text_.clear();
    viewed_ = false;
}

[[gnu::noinline]] void Reader::startElsewhere(Elem e, const char *name) noexcept
try {
    if (failed_) return;
    if (inLeaf_) {
        fail("element <", name, "> inside <", elemName(leaf_), ">");
        return;
    }
    if (e == Elem::Unknown) {
        fail("unknown element <", name, ">");
        return;
    }
    if (e == Elem::Plist) {
        if (sawPlist_ || root_ || !stack_.empty()) {
            fail("misplaced <plist>");
            return;
        }
        sawPlist_ = true;
        return;
    }
    if (e == Elem::Key) {
        if (place_ != Place::DictKey) {
            fail("unexpected <key>");
            return;
        }
    } else if (place_ == Place::DictKey) {
        fail("<", name, "> in a dictionary without a key");
        return;
    } else if (place_ == Place::Top && root_) {
        fail("more than one top-level object");
        return;
    }
    if (e == Elem::Dict || e == Elem::Array) {
        if (stack_.size() >= ZAV_PLIST_MAX_DEPTH) {
            failTooDeep();
            return;
        }
        stack_.push_back(Frame{!skip_, e == Elem::Dict, pending_.size()});
        place_ = e == Elem::Dict ? Place::DictKey : Place::Array;
        return;
    }
    openLeaf(e);
} catch (...) {
    ranOutOfMemory();
}

// The value of the leaf just closed, or NULL when it is not one. A value
// passed over (skip_) runs the same checks but is not built: a constant
// then stands for it, never attached.
Object *Reader::makeLeaf()
{
    Object *const notBuilt = const_cast<ZAVCFBoolean *>(kCFBooleanTrue);
    switch (leaf_) {
    case Elem::String:
        if (skip_) return notBuilt;
        if (!mutableLeaves_) return const_cast<ZAVCFString *>(strings_.get(leafText()));
        return ZAVCFString::in(&blocks_, leafText(), true);
    case Elem::True:
    case Elem::False:
        if (!trim(leafText()).empty()) {
            fail("text inside <", elemName(leaf_), ">");
            return nullptr;
        }
        return const_cast<ZAVCFBoolean *>(leaf_ == Elem::True ? kCFBooleanTrue : kCFBooleanFalse);
    case Elem::Integer: {
        IntegerRead read;
        if (!zavcf::plist::parseInteger(leafText(), read)) {
            failBadValue("integer");
            return nullptr;
        }
        if (skip_) return notBuilt;
        return const_cast<ZAVCFNumber *>(integers_.get(read));
    }
    case Elem::Real: {
        double d;
        if (!zavcf::plist::parseReal(leafText(), d)) {
            failBadValue("real");
            return nullptr;
        }
        if (skip_) return notBuilt;
        auto *n = new ZAVCFNumber();
        n->kind = ZAVCFNumber::Kind::Real;
        n->d = d;
        return n;
    }
    case Elem::Date: {
        double at;
        if (!zavcf::plist::parseDate(leafText(), at)) {
            failBadValue("date");
            return nullptr;
        }
        if (skip_) return notBuilt;
        return new ZAVCFDate(at);
    }
    case Elem::Data: {
        if (skip_) {
            skippedBytes_.clear();
            if (zavcf::plist::parseBase64(leafText(), skippedBytes_)) return notBuilt;
            fail("bad base64 in <data>");
            return nullptr;
        }
        auto d = zavcf::make<ZAVCFData>();
        d->isMutable = mutableLeaves_;
        if (!zavcf::plist::parseBase64(leafText(), d->bytes)) {
            fail("bad base64 in <data>");
            return nullptr;
        }
        return d.hand();
    }
    default:
        break;
    }
    fail("internal: unexpected leaf");
    return nullptr;
}

void Reader::closeDict(ZAVCFDictionary *d)
{
    zavcf::plist::mergeDuplicateKeys(d, [this] { flushCaches(); });
}

// Most leaves end in a share cache's hit, the child going where pending_
// has room: told here on paths that call nothing (every other step a jump
// out of line), so that the handler saves no registers. A miss, a value
// passed over, choosing, a mutable leaf and every fault go on in endLeaf().
inline void Reader::end() noexcept
{
    if (failed_) return;
    if (!inLeaf_) {
        endContainer();
        return;
    }
    inLeaf_ = false;
    freshLeaf_ = false;
    switch (leaf_) {
    case Elem::Key:
        if (!choosy_)
            if (const ZAVCFString *k = strings_.hitShort(leafText())) {
                pushKey(k);
                return;
            }
        break;
    case Elem::String:
        if (!skip_ && !mutableLeaves_)
            if (const ZAVCFString *v = strings_.hitShort(leafText())) {
                pushValue(v);
                return;
            }
        break;
    case Elem::Integer:
        endInteger();
        return;
    default:
        break;
    }
    endLeaf();
}

// Apart from end(), whose other paths then need fewer registers.
[[gnu::noinline]] void Reader::endInteger() noexcept
{
    if (!skip_) {
        IntegerRead read;
        if (zavcf::plist::parseInteger(leafText(), read))
            if (const ZAVCFNumber *n = integers_.hit(read)) {
                pushValue(n);
                return;
            }
    }
    endLeaf();
}

// A key the cache handed out, into pending_.
inline void Reader::pushKey(const ZAVCFString *key) noexcept
{
    place_ = Place::DictValue;
    if (pending_.size() < pending_.capacity())
        pending_.push_back(key);
    else
        keepElsewhere(key);
}

// A value the cache handed out, into its container, or the top level.
inline void Reader::pushValue(const Object *value) noexcept
{
    if (place_ != Place::Top && pending_.size() < pending_.capacity()) {
        pending_.push_back(value);
        if (place_ == Place::DictValue) place_ = Place::DictKey;
        return;
    }
    attachValueElsewhere(value);
}

[[gnu::noinline]] void Reader::keepElsewhere(const Object *child) noexcept
try {
    keep(child);
} catch (...) {
    ranOutOfMemory();
}

[[gnu::noinline]] void Reader::attachValueElsewhere(const Object *value) noexcept
try {
    if (attach(const_cast<Object *>(value)) && place_ == Place::DictValue)
        place_ = Place::DictKey;
} catch (...) {
    ranOutOfMemory();
}

// Every other end of a leaf (the caches left as they were by end()).
[[gnu::noinline]] void Reader::endLeaf() noexcept
{
    try {
        if (leaf_ == Elem::Key) {
            if (choosy_ && (skip_ || stack_.size() == 1)) {
                endKeyChoosing();
                return;
            }
            const ZAVCFString *key = strings_.get(leafText());
            if (pending_.size() < pending_.capacity())
                pending_.push_back(key);
            else
                keep(key);
            place_ = Place::DictValue;
            return;
        }
        Object *v = makeLeaf();
        if (v && skip_) {
            endSkippedLeaf();
            return;
        }
        if (v && attach(v) && place_ == Place::DictValue) place_ = Place::DictKey;
    } catch (...) {
        ranOutOfMemory();
    }
}

[[gnu::noinline]] void Reader::endContainer() noexcept
try {
    if (stack_.empty()) return; // </plist>
    const Frame top = stack_.back();
    if (!top.built) {
        endSkippedContainer();
        return;
    }
    const void **begin = pending_.begin() + top.first;
    const size_t n = pending_.size() - top.first;
    Object *c;
    if (top.isDict) {
        if (place_ == Place::DictValue) {
            failMissingValue(choosy_ && stack_.size() == 1 && lastKeySkipped_
                                 ? std::string_view(skippedKey_)
                                 : std::string_view(zavcf::str(pending_.back())->utf8));
            return;
        }
        ZAVCFDictionary *d = ZAVCFDictionary::withRoom(n / 2, &blocks_);
        d->isMutable = mutableContainers_;
        // Keys and values alternate, as a dictionary's entries hold them.
        static_assert(sizeof(ZAVCFEntry) == 2 * sizeof(const void *));
        d->entries.assignBytes(begin, n / 2); // room made: does not throw
        pending_.truncate(top.first);
        c = d;
        try {
            closeDict(d);
        } catch (...) {
            flushCaches();
            letGo(d);
            throw;
        }
    } else {
        ZAVCFArray *a = ZAVCFArray::withRoom(n, &blocks_);
        a->isMutable = mutableContainers_;
        a->values.assign(begin, begin + n);
        pending_.truncate(top.first);
        c = a;
    }
    stack_.pop_back();
    place_ = stack_.empty() ? Place::Top : stack_.back().isDict ? Place::DictKey : Place::Array;
    attach(c);
} catch (...) {
    ranOutOfMemory();
}

// A key of the top-level dictionary while choosing, or one inside a value
// passed over: only a top-level key equal to onlyKey_ is kept, and its value
// built; any other top-level key's value is passed over.
[[gnu::noinline]] void Reader::endKeyChoosing()
{
    place_ = Place::DictValue;
    if (!skip_ && leafText() == onlyKey_) {
        lastKeySkipped_ = false;
        keep(strings_.get(leafText()));
        return;
    }
    skippedKey_.assign(leafText());
    if (skip_) return;
    lastKeySkipped_ = true;
    skip_ = true;
}

// A leaf passed over: checked already; in a dictionary a key comes next,
// and outside every container passed over, the choosing goes on.
[[gnu::noinline]] void Reader::endSkippedLeaf()
{
    if (place_ == Place::DictValue) place_ = Place::DictKey;
    skip_ = !stack_.back().built;
}

[[gnu::noinline]] void Reader::endSkippedContainer()
{
    if (stack_.back().isDict && place_ == Place::DictValue) {
        failMissingValue(skippedKey_);
        return;
    }
    stack_.pop_back();
    place_ = stack_.back().isDict ? Place::DictKey : Place::Array;
    skip_ = !stack_.back().built;
}

// The text of a leaf after its first piece, or a first piece outside the
// input buffer.
[[gnu::noinline]] void Reader::moreText(const char *s, int len) noexcept
{
    if (failed_) return;
    if (freshLeaf_ && !bufferBegin_ && askInputBuffer() &&
        inInputBuffer(s, static_cast<size_t>(len))) {
        view_ = std::string_view(s, static_cast<size_t>(len));
        viewed_ = true;
        freshLeaf_ = false;
        return;
    }
    freshLeaf_ = false;
    appendText(s, len);
}

// The text of a value that is not one piece of the input buffer (or not
// the first piece), gathered in text_.
[[gnu::noinline]] void Reader::appendText(const char *s, int len) noexcept
try {
    keepLeafText();
    text_.append(s, static_cast<size_t>(len));
} catch (...) {
    ranOutOfMemory();
}

// Only a pointer into expat's input buffer stays valid after the handler
// returns: expat hands over line ends, references and text converted from
// other encodings in buffers of its own that the next call overwrites.
// False as well while the buffer is not asked for yet in this parse call
// (it is empty then): moreText() asks.
inline bool Reader::inInputBuffer(const char *s, size_t len) const
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(bufferBegin_);
    return at <= bufferSize_ && len <= bufferSize_ - at;
}

// Once per parse call: where expat's buffer is.
bool Reader::askInputBuffer()
{
    int offset = 0, size = 0;
    const char *b = XML_GetInputContext(parser_.get(), &offset, &size);
    if (!b) return false;
    bufferBegin_ = b;
    bufferSize_ = static_cast<size_t>(size);
    return true;
}

// Copies a text seen in place, before expat may move its buffer.
void Reader::keepLeafText()
{
    if (!viewed_) return;
    if (!inLeaf_) {
        viewed_ = false; // its value is made already
        return;
    }
    text_.assign(view_.data(), view_.size());
    viewed_ = false;
}

void Reader::text(const char *s, int len) noexcept
{
    if (inLeaf_) {
        // The common case: the whole text in one piece of the input, seen
        // in place.
        if (freshLeaf_ && inInputBuffer(s, static_cast<size_t>(len))) {
            view_ = std::string_view(s, static_cast<size_t>(len));
            viewed_ = true;
            freshLeaf_ = false;
            return;
        }
        moreText(s, len);
        return;
    }
    if ((len == 1 && s[0] == '\n') || isTabRun(s, len)) return;
    for (int i = 0; i < len; ++i)
        if (!isXMLSpace(s[i])) {
            if (!failed_) failTextOutsideValue();
            return;
        }
}

XML_Parser Reader::begin()
{
    parser_.reset(zavcf::plist::takeParser());
    if (!parser_) throw std::bad_alloc();
    XML_Parser parser = parser_.get();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetEntityDeclHandler(parser, onEntityDecl);
    XML_SetSkippedEntityHandler(parser, onSkippedEntity);
    XML_SetExternalEntityRefHandler(parser, onExternalEntity);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, zavcf::plist::unknownEncoding, &outOfMemory_);
    return parser;
}

// Room in expat's own buffer for `length` more bytes of the document: they
// are read or copied there, and parsed where they lie.
char *Reader::room(size_t length)
{
    void *buffer = XML_GetBuffer(parser_.get(), static_cast<int>(length));
    if (!buffer) throw std::bad_alloc(); // expat's only reason for none
    return static_cast<char *>(buffer);
}

// expat rescans the bytes of every call that is not the last, to count
// lines (a sixth of a parse): a whole document goes in one call.
bool Reader::feed(size_t length, bool final)
{
    bufferBegin_ = nullptr; // expat may have moved its buffer
    bufferSize_ = 0;
    fed_ += length;
    const bool parsed =
        XML_ParseBuffer(parser_.get(), static_cast<int>(length), final) == XML_STATUS_OK;
    // Memory ran out in a handler, or in expat itself.
    if (outOfMemory_ || XML_GetErrorCode(parser_.get()) == XML_ERROR_NO_MEMORY)
        throw std::bad_alloc();
    keepLeafText();
    if (!parsed && !failed_) {
        error_ = "line " + std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ": " +
                 XML_ErrorString(XML_GetErrorCode(parser_.get()));
        failed_ = true;
    }
    return !failed_;
}

Object *Reader::finish(std::string &error)
{
    if (!failed_ && !root_) {
        error_ = "no property-list value in the document";
        failed_ = true;
    }
    zavcf::plist::returnParser(parser_.release(), fed_);
    if (failed_) {
        error = error_;
        return nullptr;
    }
    flushCaches(); // the tree leaves the reader with its counts right
    Object *r = root_;
    root_ = nullptr;
    return r;
}

} // namespace

namespace zavcf::plist {

// The steps, on a reader of their own.
struct XmlSteps::Parse {
    Parse(CFOptionFlags mutability, size_t documentBytes, const std::string *onlyKey)
        : reader(mutability, documentBytes, onlyKey)
    {
        reader.begin();
    }
    Reader reader;
};

XmlSteps::XmlSteps(CFOptionFlags mutability, size_t documentBytes, const std::string *onlyKey)
    : parse_(std::make_unique<Parse>(mutability, documentBytes, onlyKey))
{
}
XmlSteps::~XmlSteps() = default;

char *XmlSteps::room(size_t length)
{
    return parse_->reader.room(length);
}

bool XmlSteps::feed(size_t length, bool final)
{
    return parse_->reader.feed(length, final);
}

Object *XmlSteps::finish(std::string &error)
{
    return parse_->reader.finish(error);
}

} // namespace zavcf::plist
