// The readers' entry points. A property list in memory is copied into the
// XML reader's own buffer (expat's); one read from an open file goes
// straight there and is parsed where it lies: one copy of the file in
// memory, and one parse call for a file whose size fstat told (two for a
// large file just above a power of two; see firstPiece). The binary form is
// read in the same buffer.

#include "core/Object.hpp"
#include "plist/PropertyList.hpp"
#include "plist/PropertyListBinary.hpp"

#include <expat.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zavcf::plist {

namespace {

// A parser kept for the next document is one of at most this many bytes:
// expat keeps its buffer across a reset.
constexpr size_t kSpareDocumentBytes = size_t(64) << 10;

// This thread's kept parser and the salt of its call's parsers.
struct Spare {
    bool keeping = false;
    bool salted = false;
    unsigned long salt = 0;
    XML_Parser parser = nullptr;
};
thread_local Spare tSpare;
thread_local long tParsersMade = 0;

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

// A document in memory, in one parse call but for what an int cannot count.
Object *readXml(const uint8_t *bytes, size_t length, CFOptionFlags mutability, std::string &error)
{
    XmlSteps reader(mutability, length);
    constexpr size_t kMostAtOnce = size_t(1) << 30;
    do {
        const size_t piece = std::min(length, kMostAtOnce);
        std::memcpy(reader.room(piece), bytes, piece);
        bytes += piece;
        length -= piece;
        if (!reader.feed(piece, length == 0)) break;
    } while (length > 0);
    return reader.finish(error);
}

// expat sizes its buffer in powers of two (of 1 KiB): a file just above
// one would be held in a buffer of up to twice its size, the rest never
// touched but still asked of the heap. Such a file goes in two calls, the
// first small. When expat grows its buffer it doubles the room that lies
// beyond what it has parsed, not the whole buffer: a first buffer of S
// bytes of which all but L are parsed grows to L times a power of two. So
// the first piece is S - L bytes, L chosen so that L times a power of two
// just holds the rest of the file, and the buffer is the file's size and
// a little. expat counts the lines of every call but the last, which is
// why the first piece is kept to some 64 KiB (counting a first piece of
// megabytes cost a sixtieth of the parse). An expat that grew its buffer
// otherwise would still hold the file: in a power of two, as one call
// would.
size_t firstPiece(size_t want)
{
    constexpr size_t kLeast = size_t(1) << 20;
    constexpr size_t kMostRoom = size_t(1) << 15;
    if (want < kLeast) return want;
    size_t whole = 1024;
    while (whole < want) whole *= 2;
    if (want / 2 * 3 > whole) return want; // less than half the file to spare
    // What expat keeps of the first piece (a token cut at its end and 1 KiB
    // of context) comes along: 4 KiB covers it.
    size_t room = want + (size_t(1) << 12);
    while (room > kMostRoom) room = (room + 1) / 2;
    size_t first = 2048;
    while (first <= 2 * room) first *= 2;
    return first - room;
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
    tSpare = Spare{};
    tSpare.keeping = keep;
}

int readDescriptor(int fd, size_t sizeHint, size_t maxBytes, CFOptionFlags mutability,
                   Object *&result, std::string &error, const std::string *onlyKey)
{
    result = nullptr;
    // The size is a hint: the file may change while it is read. One byte
    // more than it shows tells that it grew; the first eight tell the form,
    // however small the hint.
    constexpr size_t kSignature = 8;
    size_t want = std::max(std::min(sizeHint, maxBytes), kSignature) + 1;
    XmlSteps reader(mutability, want, onlyKey);
    size_t asked = firstPiece(want);
    char *buffer = reader.room(asked);
    ssize_t got = readUpTo(fd, buffer, asked, sizeHint);
    if (got < 0) return errno;
    size_t total = static_cast<size_t>(got);
    if (total > maxBytes) return EFBIG;
    if (total == 0) {
        error = "empty data";
        return 0;
    }
    if (isBinary(reinterpret_cast<const uint8_t *>(buffer), total)) {
        // The binary reader works on the bytes where they lie, in the
        // parser's buffer; only a file read in two pieces, or one that grew
        // while it was read, is gathered apart.
        std::vector<uint8_t> whole;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buffer);
        if (total == asked) {
            whole.assign(bytes, bytes + total);
            // The rest the size told, then as much again as is held.
            size_t more = want > total ? want - total : total;
            for (;;) {
                const size_t at = whole.size();
                more = std::min(at + more, maxBytes + 1) - at;
                whole.resize(at + more);
                got = readUpTo(fd, reinterpret_cast<char *>(whole.data() + at), more);
                if (got < 0) return errno;
                whole.resize(at + static_cast<size_t>(got));
                if (whole.size() > maxBytes) return EFBIG;
                if (static_cast<size_t>(got) < more) break; // the end
                more = whole.size();
            }
            bytes = whole.data();
            total = whole.size();
        }
        result = readBinary(bytes, total, mutability, error);
        return 0;
    }
    // The rest of the file the size told, if it came in two pieces; one
    // that grew goes on in small pieces.
    constexpr size_t kPiece = size_t(1) << 16;
    size_t rest = want - asked;
    for (;;) {
        const bool final = static_cast<size_t>(got) < asked;
        if (!reader.feed(static_cast<size_t>(got), final) || final) break;
        const size_t told = rest && sizeHint > total ? sizeHint - total : SIZE_MAX;
        asked = rest ? rest : kPiece;
        rest = 0;
        buffer = reader.room(asked);
        got = readUpTo(fd, buffer, asked, told);
        if (got < 0) return errno;
        total += static_cast<size_t>(got);
        if (total > maxBytes) return EFBIG;
    }
    result = reader.finish(error);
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
        result = zavcf::plist::readXml(xmlData->bytes.data(), xmlData->bytes.size(),
                                       mutabilityOption, error);
    }
    if (!result && errorString) {
        // Input text in messages comes through expat, so it is valid UTF-8;
        // the binary reader's messages quote no input.
        *errorString = zavcf::makeString(error);
    }
    return result;
}
ZAV_C_BOUNDARY(nullptr)
