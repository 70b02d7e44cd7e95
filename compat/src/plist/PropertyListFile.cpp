// The readers' entry points. A property list in memory is read where it
// lies; one read from an open file is read into one buffer of its size and
// read there. XML goes to our tokeniser first (PropertyListFastReader.cpp)
// and to expat when it is not of the writers' form; the binary form to the
// binary reader. A call that reads many small documents keeps the parser
// and the reader's parts for the next.

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"
#include "plist/PropertyListBinary.hpp"
#include "plist/XmlReader.hpp"

#include <expat.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zavcf::plist {

namespace {

// A parser or reader kept for the next document is one of at most this
// many bytes: expat keeps its buffer across a reset, the reader the room
// its lists grew to.
constexpr size_t kSpareDocumentBytes = size_t(64) << 10;

// This thread's kept parser and reader, and the salt of its call's parsers.
struct Spare {
    bool keeping = false;
    bool salted = false;
    unsigned long salt = 0;
    XML_Parser parser = nullptr;
    ReaderParts *parts = nullptr;
};
thread_local Spare tSpare;
// The test hooks' counts, per thread so that a test counts its own calls.
thread_local long tParsersMade = 0;
thread_local long tReadersMade = 0;
thread_local DocumentsRead tDocumentsRead;

// The reader's parts for one document: the call's kept ones or new, kept
// again or freed after it, with nothing of the document left in them.
class Parts {
  public:
    explicit Parts(size_t documentBytes) : documentBytes_(documentBytes)
    {
        parts_ = std::exchange(tSpare.parts, nullptr);
        if (!parts_) {
            parts_ = new ReaderParts;
            ++tReadersMade;
        }
    }
    ~Parts()
    {
        parts_->tree.drop();
        if (tSpare.keeping && !tSpare.parts && documentBytes_ <= kSpareDocumentBytes)
            tSpare.parts = parts_;
        else
            delete parts_;
    }
    Parts(const Parts &) = delete;
    Parts &operator=(const Parts &) = delete;
    ReaderParts &operator*() const { return *parts_; }
    ReaderParts *operator->() const { return parts_; }

  private:
    ReaderParts *parts_;
    const size_t documentBytes_;
};

// A buffer of the C heap, which a file's bytes go into as they are read.
struct FreeBytes {
    void operator()(char *p) const { std::free(p); }
};
using Bytes = std::unique_ptr<char, FreeBytes>;

Bytes allocateBytes(size_t n)
{
    Bytes b(static_cast<char *>(std::malloc(n)));
    if (!b) throw std::bad_alloc();
    return b;
}

// One salt for the call, as expat draws its own (getrandom, never waiting);
// without one, every parser draws its own.
void saltParser(XML_Parser parser)
{
    if (!tSpare.keeping) return;
    if (!tSpare.salted) {
        unsigned long salt = 0;
        ssize_t n;
        do
            n = getrandom(&salt, sizeof salt, GRND_NONBLOCK);
        while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof salt) || salt == 0) return;
        tSpare.salt = salt;
        tSpare.salted = true;
    }
    XML_SetHashSalt(parser, tSpare.salt);
}

// read() until `want` bytes or the end of the file; -1 with errno on failure.
// A read of a regular file that stops short exactly at `told` bytes (what
// fstat showed was left of it) has met its end: a file grown by then would
// have given more, so the read of nothing that would confirm it is spared.
ssize_t readUpTo(int fd, char *into, size_t want, size_t told = SIZE_MAX)
{
    size_t got = 0;
    while (got < want) {
        const ssize_t n = zavcf::restartable([&] { return ::read(fd, into + got, want - got); });
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got == told) break;
    }
    return static_cast<ssize_t>(got);
}

// expat's reading of a document in pieces of at most `piece` bytes. A
// whole document in one call costs less (expat rescans the bytes of every
// call but the last, to count lines: a sixth of a parse); pieces keep
// expat's buffer small beside one that holds the document already.
Object *readByExpat(ReaderParts &parts, const char *bytes, size_t length, size_t piece,
                    std::string &error)
{
    ++tDocumentsRead.expat;
    ExpatSteps reader(parts);
    do {
        const size_t n = std::min(length, piece);
        std::memcpy(reader.room(n), bytes, n);
        bytes += n;
        length -= n;
        if (!reader.feed(n, length == 0)) break;
    } while (length > 0);
    return reader.finish(error);
}

Object *readXmlInPieces(const char *bytes, size_t length, CFOptionFlags mutability,
                        std::string &error, const std::string *onlyKey, size_t piece)
{
    if (length == 0) {
        error = "empty data";
        return nullptr;
    }
    Parts parts(length);
    parts->restart(mutability, length, onlyKey);
    if (!gExpatOnly.load(std::memory_order_relaxed)) {
        if (readWritersForm(*parts, bytes, length)) {
            // A document without a value goes to expat for its message.
            if (Object *tree = parts->tree.take()) {
                ++tDocumentsRead.ours;
                return tree;
            }
        }
        parts->restart(mutability, length, onlyKey);
    }
    return readByExpat(*parts, bytes, length, piece, error);
}

} // namespace

XML_Parser takeParser()
{
    XML_Parser parser = tSpare.parser;
    tSpare.parser = nullptr;
    // Reset, nothing of the last document is left: handlers, user data,
    // declarations, encoding and error state all go.
    if (parser && !XML_ParserReset(parser, nullptr)) {
        XML_ParserFree(parser);
        parser = nullptr;
    }
    if (!parser) {
        parser = XML_ParserCreate(nullptr);
        if (parser) ++tParsersMade;
    }
    if (parser) saltParser(parser);
    return parser;
}

long parsersMade()
{
    return tParsersMade;
}

void returnParser(XML_Parser parser, size_t documentBytes)
{
    if (!parser) return;
    if (tSpare.keeping && !tSpare.parser && documentBytes <= kSpareDocumentBytes) {
        tSpare.parser = parser;
        return;
    }
    XML_ParserFree(parser);
}

void keepSpareParser(bool keep)
{
    if (tSpare.parser) XML_ParserFree(tSpare.parser);
    delete tSpare.parts;
    tSpare = Spare{};
    tSpare.keeping = keep;
}

long readersMade()
{
    return tReadersMade;
}

DocumentsRead documentsRead()
{
    return tDocumentsRead;
}

constinit std::atomic<bool> gExpatOnly{false};

Object *readXml(const char *bytes, size_t length, CFOptionFlags mutability, std::string &error,
                const std::string *onlyKey)
{
    // Beyond what an int counts, in pieces all the same.
    return readXmlInPieces(bytes, length, mutability, error, onlyKey, size_t(1) << 30);
}

int readDescriptor(int fd, size_t sizeHint, size_t maxBytes, CFOptionFlags mutability,
                   Object *&result, std::string &error, const std::string *onlyKey)
{
    result = nullptr;
    maxBytes = std::min(maxBytes, SIZE_MAX / 4); // so that the room below cannot wrap
    // The size is a hint: the file may change while it is read. One byte
    // more than it shows tells that it grew; the first eight tell the form,
    // however small the hint.
    constexpr size_t kSignature = 8;
    size_t room = std::max(std::min(sizeHint, maxBytes), kSignature) + 1;
    Bytes buffer = allocateBytes(room);
    ssize_t got = readUpTo(fd, buffer.get(), room, sizeHint);
    if (got < 0) return errno;
    size_t total = static_cast<size_t>(got);
    // One that grew: as much again as is held, each time, until its end.
    while (total == room && total <= maxBytes) {
        room = std::min(room * 2, maxBytes + 1);
        char *grown = static_cast<char *>(std::realloc(buffer.get(), room));
        if (!grown) throw std::bad_alloc();
        buffer.release();
        buffer.reset(grown);
        got = readUpTo(fd, buffer.get() + total, room - total);
        if (got < 0) return errno;
        total += static_cast<size_t>(got);
    }
    if (total > maxBytes) return EFBIG;
    if (total == 0) {
        error = "empty data";
        return 0;
    }
    const char *bytes = buffer.get();
    if (isBinary(reinterpret_cast<const uint8_t *>(bytes), total)) {
        result = readBinary(reinterpret_cast<const uint8_t *>(bytes), total, mutability, error);
        return 0;
    }
    // Should expat read it, in pieces: its buffer beside this one stays
    // small (a piece's room and 1 KiB it keeps before it). A small file,
    // an Info.plist, is one piece.
    result = readXmlInPieces(bytes, total, mutability, error, onlyKey, size_t(64) << 10);
    return 0;
}

} // namespace zavcf::plist

using zavcf::Object;

extern "C" CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                             CFOptionFlags mutabilityOption,
                                                             CFStringRef *errorString)
try {
    if (errorString) *errorString = nullptr;
    std::string error;
    Object *result = nullptr;
    if (!zavcf::isType(xmlData, zavcf::kTypeIDData)) {
        error = "no data";
    } else if (xmlData->bytes.empty()) {
        error = "empty data";
    } else if (zavcf::plist::isBinary(xmlData->bytes.data(), xmlData->bytes.size())) {
        result = zavcf::plist::readBinary(xmlData->bytes.data(), xmlData->bytes.size(),
                                          mutabilityOption, error);
    } else {
        result = zavcf::plist::readXml(reinterpret_cast<const char *>(xmlData->bytes.data()),
                                       xmlData->bytes.size(), mutabilityOption, error);
    }
    if (!result && errorString) {
        // Input text in messages comes through expat, so it is valid UTF-8;
        // the binary reader's messages quote no input.
        *errorString = zavcf::makeString(error);
    }
    return result;
}
ZAV_C_BOUNDARY(nullptr)
