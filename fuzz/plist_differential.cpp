// Both XML readers on every input: the reader as it runs (our tokeniser of
// the writers' form, expat for what it leaves) against expat alone. They
// must give the same tree (types, number kinds and bits, texts, bytes,
// dates, entries in order, mutability) or the same refusal message, in
// every mutability, whole and through the one-entry filter (for the first
// top-level key, and for one the input lacks). The input is read where
// libFuzzer put it, so that AddressSanitizer sees any byte read beyond it.
// Then the same for a document the input spells out (Shaped, below): one
// of the writers' form in its structure, whose choices, white space and
// texts come from the input, so that most of them reach our tokeniser's
// end and their trees are compared. At exit: how many documents our
// tokeniser read, of how many.

#include <ZAVCompat/Testing.h>

#include "FuzzSupport.hpp"
#include "core/Object.hpp"
#include "plist/PropertyList.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace {

bool sameTree(const zavcf::Object *a, const zavcf::Object *b)
{
    if (a == b) return true;
    if (!a || !b || a->type != b->type) return false;
    switch (a->type) {
    case zavcf::kTypeIDString: {
        auto *x = static_cast<const ZAVCFString *>(a), *y = static_cast<const ZAVCFString *>(b);
        return x->isMutable == y->isMutable && x->utf8 == y->utf8;
    }
    case zavcf::kTypeIDNumber: {
        auto *x = static_cast<const ZAVCFNumber *>(a), *y = static_cast<const ZAVCFNumber *>(b);
        return x->kind == y->kind && x->u == y->u;
    }
    case zavcf::kTypeIDBoolean:
        return static_cast<const ZAVCFBoolean *>(a)->value ==
               static_cast<const ZAVCFBoolean *>(b)->value;
    case zavcf::kTypeIDDate:
        return std::memcmp(&static_cast<const ZAVCFDate *>(a)->at,
                           &static_cast<const ZAVCFDate *>(b)->at, sizeof(double)) == 0;
    case zavcf::kTypeIDData: {
        auto *x = static_cast<const ZAVCFData *>(a), *y = static_cast<const ZAVCFData *>(b);
        return x->isMutable == y->isMutable && x->bytes == y->bytes;
    }
    case zavcf::kTypeIDArray: {
        auto *x = static_cast<const ZAVCFArray *>(a), *y = static_cast<const ZAVCFArray *>(b);
        if (x->isMutable != y->isMutable || x->values.size() != y->values.size()) return false;
        for (size_t i = 0; i < x->values.size(); ++i)
            if (!sameTree(zavcf::obj(x->values[i]), zavcf::obj(y->values[i]))) return false;
        return true;
    }
    case zavcf::kTypeIDDictionary: {
        auto *x = static_cast<const ZAVCFDictionary *>(a);
        auto *y = static_cast<const ZAVCFDictionary *>(b);
        if (x->isMutable != y->isMutable || x->entries.size() != y->entries.size()) return false;
        for (size_t i = 0; i < x->entries.size(); ++i)
            if (!sameTree(zavcf::obj(x->entries[i].first), zavcf::obj(y->entries[i].first)) ||
                !sameTree(zavcf::obj(x->entries[i].second), zavcf::obj(y->entries[i].second)))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// The text of the input's first <key> element, as it stands (references
// and all): a key the filter may be asked for.
std::string firstKey(const char *bytes, size_t size)
{
    const std::string_view s(bytes, size);
    const size_t open = s.find("<key>");
    if (open == std::string_view::npos) return "App";
    const size_t close = s.find("</key>", open + 5);
    if (close == std::string_view::npos) return "App";
    return std::string(s.substr(open + 5, close - open - 5));
}

// A document of the writers' form spelt out by the input: each byte read
// picks a choice (an element, a piece of white space, a spelling of a tag,
// a declaration) or gives a text its bytes, which may be anything.
class Shaped {
  public:
    Shaped(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

    std::string document()
    {
        static const char *const kDeclarations[] = {
            "", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "<?xml version=\"1.0\"?>",
            "<?xml version='1.0' encoding='utf-8' ?>\r\n", "<?xml  version = \"1.0\"\tencoding=\"UTF-8\"?>"};
        static const char *const kDoctypes[] = {
            "",
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n",
            "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"};
        static const char *const kPlists[] = {"<plist version=\"1.0\">", "<plist>",
                                              "<plist version='1.0' >", ""};
        std::string out = pick(kDeclarations);
        out += pick(kDoctypes);
        const std::string plist = pick(kPlists);
        out += plist;
        space(out);
        value(out, 0);
        space(out);
        if (!plist.empty()) out += "</plist>";
        space(out);
        return out;
    }

  private:
    unsigned next() { return p_ < end_ ? *p_++ : 0; }
    template <size_t N> const char *pick(const char *const (&choices)[N])
    {
        return choices[next() % N];
    }
    // Up to 31 bytes of the input as they are, or without the '<' that
    // would end the text (half the time each).
    std::string raw()
    {
        const unsigned c = next();
        const size_t n = std::min<size_t>(c % 32, static_cast<size_t>(end_ - p_));
        std::string s(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        if (c & 32) std::erase(s, '<');
        return s;
    }
    void space(std::string &out)
    {
        static const char *const kSpaces[] = {"", "\n", "\n\t", "\n\t\t\t", " ", "\r\n\t", "\r"};
        out += pick(kSpaces);
    }
    void leaf(std::string &out, const char *name, const std::string &text)
    {
        static const char *const kEnds[] = {">", " >", "\n>"};
        if (text.empty() && next() % 4 == 0) {
            out += std::string("<") + name + "/>";
            return;
        }
        out += std::string("<") + name + ">" + text + "</" + name + pick(kEnds);
    }
    std::string scalarText(const char *const *valid, size_t n)
    {
        const unsigned c = next();
        return c % 3 == 0 ? raw() : valid[c % n];
    }
    void value(std::string &out, int depth)
    {
        static const char *const kIntegers[] = {"0", "42", "-7", " 12\n", "0x1F",
                                                "18446744073709551615", "1431511072"};
        static const char *const kReals[] = {"1.5", "-0", "1e300", "nan", "inf", ".5"};
        static const char *const kDates[] = {"2001-01-01T00:00:00Z", "2020-02-29T12Z", "9999-12-31Z"};
        static const char *const kData[] = {"", "AAEC", "\n\tQUJD\n\tRA==\n\t", "QQ=="};
        const unsigned c = depth > 6 ? 4 + next() % 8 : next() % 12;
        switch (c) {
        case 0:
        case 1: {
            const unsigned n = next() % 5;
            if (n == 0 && next() % 2) {
                out += "<dict/>";
                return;
            }
            out += "<dict>";
            for (unsigned i = 0; i < n; ++i) {
                space(out);
                leaf(out, "key", raw());
                space(out);
                value(out, depth + 1);
            }
            space(out);
            out += "</dict>";
            return;
        }
        case 2:
        case 3: {
            const unsigned n = next() % 5;
            if (n == 0 && next() % 2) {
                out += "<array/>";
                return;
            }
            out += "<array>";
            for (unsigned i = 0; i < n; ++i) {
                space(out);
                value(out, depth + 1);
            }
            space(out);
            out += "</array>";
            return;
        }
        case 4:
        case 5:
            return leaf(out, "string", raw());
        case 6:
            return leaf(out, "integer", scalarText(kIntegers, std::size(kIntegers)));
        case 7:
            return leaf(out, "real", scalarText(kReals, std::size(kReals)));
        case 8:
            return leaf(out, "date", scalarText(kDates, std::size(kDates)));
        case 9:
            return leaf(out, "data", scalarText(kData, std::size(kData)));
        case 10:
            return leaf(out, "true", "");
        default:
            return leaf(out, "false", "");
        }
    }

    const uint8_t *p_;
    const uint8_t *const end_;
};

long gDocuments = 0;
long gOurs = 0;

void report()
{
    std::fprintf(stderr, "plist_differential: our tokeniser read %ld of %ld documents\n", gOurs,
                 gDocuments);
}

// Both readers on one document, in every way it can be read.
void compare(const char *bytes, size_t size)
{
    const std::string keys[] = {firstKey(bytes, size), "\x01 not a key of the input"};
    ++gDocuments;
    bool oursRead = false;
    for (CFOptionFlags m = 0; m < 3; ++m) {
        for (int k = -1; k < 2; ++k) {
            const std::string *onlyKey = k < 0 ? nullptr : &keys[k];
            long oursBefore = 0;
            ZAVCompatGetXmlDocumentsRead(&oursBefore, nullptr);
            std::string asRun, byExpat;
            ZAVCompatSetXmlReadByExpatOnly(false);
            zavcf::Object *a = zavcf::plist::readXml(bytes, size, m, asRun, onlyKey);
            long oursAfter = 0;
            ZAVCompatGetXmlDocumentsRead(&oursAfter, nullptr);
            ZAVCompatSetXmlReadByExpatOnly(true);
            zavcf::Object *b = zavcf::plist::readXml(bytes, size, m, byExpat, onlyKey);
            ZAVCompatSetXmlReadByExpatOnly(false);
            oursRead |= oursAfter > oursBefore;
            // Ours reads a document only where it gives a tree.
            ZAVFUZZ_CHECK(oursAfter == oursBefore || a != nullptr);
            ZAVFUZZ_CHECK((a == nullptr) == (b == nullptr));
            if (a) {
                ZAVFUZZ_CHECK(sameTree(a, b));
                a->release();
                b->release();
            } else {
                ZAVFUZZ_CHECK(asRun == byExpat);
            }
        }
    }
    gOurs += oursRead;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool once = [] { return std::atexit(report) == 0; }();
    (void)once;
    const long live = ZAVCompatGetLiveObjectCount();
    compare(reinterpret_cast<const char *>(data), size);
    // The shaped document in a buffer of its own size, for the same reason.
    const std::string shaped = Shaped(data, size).document();
    std::unique_ptr<char[]> exact(new char[shaped.size()]);
    std::memcpy(exact.get(), shaped.data(), shaped.size());
    compare(exact.get(), shaped.size());
    ZAVFUZZ_CHECK(ZAVCompatGetLiveObjectCount() == live);
    return 0;
}
