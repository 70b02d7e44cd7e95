// The XML property-list reader on expat: expat tokenises every form of the
// document (any encoding, comments, CDATA, processing instructions, any
// DOCTYPE), its handlers hand each tag and text to the state machine
// (ReaderStates.hpp), which builds the tree (ReaderTree.hpp), through the
// one-entry filter (ReaderOnlyKey.hpp) when asked. The input is untrusted
// (any user may place a file where the store or an Info.plist is looked
// for), so the reader is strict: no entity declarations, no undefined or
// external entities, bounded nesting, and every departure from the format
// is an error, with the line expat is at.
//
// expat asks PropertyListEncodings.cpp for the encodings it does not know
// itself. PropertyListFile.cpp has the entry points and keeps the parsers.

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"
#include "plist/PropertyListElements.hpp"
#include "plist/PropertyListEncodings.hpp"
#include "plist/XmlReader.hpp"

#include <expat.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace zavcf::plist {

namespace {

// The parser, handed back on every way out of a parse.
struct ParserReturn {
    size_t *fed;
    void operator()(XML_Parser p) const { returnParser(p, *fed); }
};

// How much of the open leaf's text has come, and where it is.
enum class LeafText : uint8_t {
    Fresh,    // none yet: the first piece may be seen in place
    InPlace,  // one piece of expat's input buffer (view_)
    Gathered, // in text_
};

class ExpatReader {
  public:
    // The parts restarted for the document.
    explicit ExpatReader(ReaderParts &parts)
        : parser_(nullptr, ParserReturn{&fed_}), parts_(parts), text_(parts.text)
    {
        parts_.plain.onFailure(machineFailed, this);
        parts_.choosing.onFailure(machineFailed, this);
    }
    ~ExpatReader()
    {
        parts_.plain.onFailure(nullptr, nullptr);
        parts_.choosing.onFailure(nullptr, nullptr);
    }
    ExpatReader(const ExpatReader &) = delete;
    ExpatReader &operator=(const ExpatReader &) = delete;

    // A document read or copied into the parser's buffer: begin(), then
    // room() for what is read and feed() of what was put there, then
    // finish(). feed() gives false once the document failed.
    void begin();
    char *room(size_t length);
    bool feed(size_t length, bool final);
    Object *finish(std::string &error);

  private:
    template <typename Sink> Machine<Sink> &machine();

    // The handlers run inside XML_Parse, between expat's C frames: nothing
    // may leave them by an exception. Memory that runs out in one stops the
    // parser; feed() reports it once XML_Parse has returned.
    template <typename Sink>
    static void XMLCALL onStart(void *ud, const XML_Char *name, const XML_Char **) noexcept
    {
        auto &r = *static_cast<ExpatReader *>(ud);
        r.leafText_ = LeafText::Fresh;
        r.text_.clear();
        try {
            r.machine<Sink>().start(classify(name), name);
        } catch (...) {
            r.ranOutOfMemory();
        }
    }
    template <typename Sink> static void XMLCALL onEnd(void *ud, const XML_Char *) noexcept
    {
        auto &r = *static_cast<ExpatReader *>(ud);
        try {
            r.machine<Sink>().end(r.leafText());
        } catch (...) {
            r.ranOutOfMemory();
        }
    }
    template <typename Sink> static void XMLCALL onText(void *ud, const XML_Char *s, int len) noexcept
    {
        auto &r = *static_cast<ExpatReader *>(ud);
        Machine<Sink> &m = r.machine<Sink>();
        if (m.state() == State::Leaf) {
            // The common case: the whole text in one piece of the input,
            // seen in place.
            if (r.leafText_ == LeafText::Fresh && r.inInputBuffer(s, static_cast<size_t>(len))) {
                r.view_ = std::string_view(s, static_cast<size_t>(len));
                r.leafText_ = LeafText::InPlace;
                return;
            }
            r.moreText(s, len);
            return;
        }
        if (!Machine<Sink>::onlySpace(s, static_cast<size_t>(len))) r.textOutside<Sink>(s, len);
    }
    template <typename Sink>
    [[gnu::cold, gnu::noinline]] void textOutside(const char *s, int len) noexcept
    {
        try {
            machine<Sink>().between(s, static_cast<size_t>(len));
        } catch (...) {
            ranOutOfMemory();
        }
    }
    static void XMLCALL onEntityDecl(void *ud, const XML_Char *, int, const XML_Char *, int,
                                     const XML_Char *, const XML_Char *, const XML_Char *,
                                     const XML_Char *) noexcept
    {
        static_cast<ExpatReader *>(ud)->failOwn("entity declarations are not allowed");
    }
    static void XMLCALL onSkippedEntity(void *ud, const XML_Char *name, int) noexcept
    {
        static_cast<ExpatReader *>(ud)->failOwn("undefined entity &", name, ";");
    }
    static int XMLCALL onExternalEntity(XML_Parser p, const XML_Char *, const XML_Char *,
                                        const XML_Char *, const XML_Char *) noexcept
    {
        static_cast<ExpatReader *>(XML_GetUserData(p))->failOwn("external entities are not allowed");
        return XML_STATUS_ERROR;
    }

    // A fault the machine found: its message, at the line expat is at.
    static void machineFailed(void *self)
    {
        auto &r = *static_cast<ExpatReader *>(self);
        r.report(r.parts_.choosy ? r.parts_.choosing.error() : r.parts_.plain.error());
    }
    // A fault of the document's declarations, which the machine never sees.
    [[gnu::cold, gnu::noinline]] void failOwn(const char *a, const char *b = "",
                                              const char *c = "") noexcept
    {
        try {
            if (failed_) return;
            parts_.choosy ? parts_.choosing.abandon() : parts_.plain.abandon();
            report(std::string(a) + b + c);
        } catch (...) {
            ranOutOfMemory();
        }
    }
    void report(const std::string &message)
    {
        if (failed_) return;
        failed_ = true;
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
        parts_.choosy ? parts_.choosing.abandon() : parts_.plain.abandon();
    }

    std::string_view leafText() const
    {
        return leafText_ == LeafText::InPlace ? view_ : std::string_view(text_);
    }
    void moreText(const char *s, int len) noexcept;
    bool inInputBuffer(const char *s, size_t len) const;
    bool askInputBuffer();
    void keepLeafText();

    size_t fed_ = 0; // bytes of the document parsed so far
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserReturn> parser_;
    ReaderParts &parts_;
    bool outOfMemory_ = false;
    bool stopped_ = false;
    bool failed_ = false;
    LeafText leafText_ = LeafText::Fresh;
    // The text of the open leaf: most often one piece of expat's input
    // buffer, seen in place (`view_`, valid until the next XML_Parse call);
    // otherwise, or once it would outlive that, copied into `text_`.
    std::string &text_;
    std::string_view view_;
    // expat's input buffer during the current XML_Parse call (null: not
    // asked yet).
    const char *bufferBegin_ = nullptr;
    size_t bufferSize_ = 0;
    std::string error_;
};

template <> Machine<ReaderTree> &ExpatReader::machine<ReaderTree>()
{
    return parts_.plain;
}
template <> Machine<ReaderOnlyKey> &ExpatReader::machine<ReaderOnlyKey>()
{
    return parts_.choosing;
}

// The text of a leaf after its first piece, or a first piece outside the
// input buffer.
[[gnu::noinline]] void ExpatReader::moreText(const char *s, int len) noexcept
try {
    if (failed_) return;
    if (leafText_ == LeafText::Fresh && !bufferBegin_ && askInputBuffer() &&
        inInputBuffer(s, static_cast<size_t>(len))) {
        view_ = std::string_view(s, static_cast<size_t>(len));
        leafText_ = LeafText::InPlace;
        return;
    }
    if (leafText_ == LeafText::InPlace) text_.assign(view_.data(), view_.size());
    leafText_ = LeafText::Gathered;
    text_.append(s, static_cast<size_t>(len));
} catch (...) {
    ranOutOfMemory();
}

// Only a pointer into expat's input buffer stays valid after the handler
// returns: expat hands over line ends, references and text converted from
// other encodings in buffers of its own that the next call overwrites.
// False as well while the buffer is not asked for yet in this parse call
// (it is empty then): moreText() asks.
inline bool ExpatReader::inInputBuffer(const char *s, size_t len) const
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(bufferBegin_);
    return at <= bufferSize_ && len <= bufferSize_ - at;
}

// Once per parse call: where expat's buffer is.
bool ExpatReader::askInputBuffer()
{
    int offset = 0, size = 0;
    const char *b = XML_GetInputContext(parser_.get(), &offset, &size);
    if (!b) return false;
    bufferBegin_ = b;
    bufferSize_ = static_cast<size_t>(size);
    return true;
}

// Copies a text seen in place, before expat may move its buffer.
void ExpatReader::keepLeafText()
{
    if (leafText_ != LeafText::InPlace) return;
    leafText_ = LeafText::Gathered;
    text_.assign(view_.data(), view_.size());
}

void ExpatReader::begin()
{
    parser_.reset(takeParser());
    if (!parser_) throw std::bad_alloc();
    XML_Parser parser = parser_.get();
    XML_SetUserData(parser, this);
    if (parts_.choosy) {
        XML_SetElementHandler(parser, onStart<ReaderOnlyKey>, onEnd<ReaderOnlyKey>);
        XML_SetCharacterDataHandler(parser, onText<ReaderOnlyKey>);
    } else {
        XML_SetElementHandler(parser, onStart<ReaderTree>, onEnd<ReaderTree>);
        XML_SetCharacterDataHandler(parser, onText<ReaderTree>);
    }
    XML_SetEntityDeclHandler(parser, onEntityDecl);
    XML_SetSkippedEntityHandler(parser, onSkippedEntity);
    XML_SetExternalEntityRefHandler(parser, onExternalEntity);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, unknownEncoding, &outOfMemory_);
}

// Room in expat's own buffer for `length` more bytes of the document: they
// are read or copied there, and parsed where they lie.
char *ExpatReader::room(size_t length)
{
    void *buffer = XML_GetBuffer(parser_.get(), static_cast<int>(length));
    if (!buffer) throw std::bad_alloc(); // expat's only reason for none
    return static_cast<char *>(buffer);
}

// expat rescans the bytes of every call that is not the last, to count
// lines (a sixth of a parse): a whole document goes in one call.
bool ExpatReader::feed(size_t length, bool final)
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

Object *ExpatReader::finish(std::string &error)
{
    parser_.reset();
    Object *root = failed_ ? nullptr : parts_.tree.take();
    if (!failed_ && !root) error_ = "no property-list value in the document";
    if (!root) {
        parts_.tree.drop();
        error = error_;
    }
    return root;
}

} // namespace

struct ExpatSteps::Reader {
    explicit Reader(ReaderParts &parts) : reader(parts) { reader.begin(); }
    ExpatReader reader;
};

ExpatSteps::ExpatSteps(ReaderParts &parts) : reader_(std::make_unique<Reader>(parts)) {}
ExpatSteps::~ExpatSteps() = default;

char *ExpatSteps::room(size_t length)
{
    return reader_->reader.room(length);
}

bool ExpatSteps::feed(size_t length, bool final)
{
    return reader_->reader.feed(length, final);
}

Object *ExpatSteps::finish(std::string &error)
{
    return reader_->reader.finish(error);
}

} // namespace zavcf::plist
