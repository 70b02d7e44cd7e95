// The raw scan of the store's XML with expat: every dictionary's keys with
// the lines they stand on, compared as the property-list reader compares
// them (their text after character references are resolved).
#include "store/RawScan.hpp"

#include "store/RawStore.hpp"
#include "json/Typed.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <type_traits>

namespace zavrec {

StoreForm storeForm(const std::string &bytes)
{
    // The place where the binary form's reading and scanning join in.
    return bytes.compare(0, 6, "bplist") == 0 ? StoreForm::Binary : StoreForm::Xml;
}

StoreForm storeForm(const StoreFile &store)
{
    return store.isPropertyList ? storeForm(store.bytes) : StoreForm::NotPropertyList;
}

namespace {

struct FormNames {
    const char *name, *key;
};

FormNames namesOf(StoreForm form)
{
    switch (form) {
    case StoreForm::Xml:
        return {"XML property list", "xml"};
    case StoreForm::Binary:
        return {"binary property list", "binary"};
    case StoreForm::NotPropertyList:
        break;
    }
    return {"not a property list", "none"};
}

} // namespace

const char *formName(StoreForm form)
{
    return namesOf(form).name;
}

const char *formKey(StoreForm form)
{
    return namesOf(form).key;
}

namespace {

struct Frame {
    bool isDict = false;
    std::string place;
    int depth = 0;        // the root's container is 1
    bool record = false;  // a dictionary in an application's list
    bool appInfo = false; // the "appinfo" dictionary of a record
    std::string app;
    int copy = 0; // which copy of the application's key it lies under
    long index = -1;
    long children = 0; // of an array
    std::string pendingKey;
    std::map<std::string, std::vector<std::pair<int, int>>> keyLines; // line, column
    std::vector<std::string> keyOrder;
    // Root: records per copy of each key; Record: its name, and the
    // duplicates found in it and its application information, which wait
    // for the name.
    std::map<std::string, std::vector<long>> records;
    std::optional<std::string> name;
    std::vector<DuplicateKey> waiting;
};

// The parser, freed on every way out of a scan.
struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

class Scanner {
  public:
    // Memory that runs out, in expat or in a handler, is std::bad_alloc once
    // XML_Parse has returned (nothing may unwind through expat's frames).
    RawScan run(const std::string &bytes)
    {
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> owned(
            XML_ParserCreate(nullptr));
        if (!owned) throw std::bad_alloc();
        XML_Parser p = owned.get();
        parser_ = p;
        XML_SetUserData(p, this);
        XML_SetElementHandler(p, onStart, onEnd);
        XML_SetCharacterDataHandler(p, onText);
        XML_SetEntityDeclHandler(p, onEntityDecl);
        XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
        bool ok = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
        if (outOfMemory_ || XML_GetErrorCode(p) == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
        if (!ok && result_.problem.empty())
            result_.problem = "line " + std::to_string(XML_GetCurrentLineNumber(p)) + ": " +
                              XML_ErrorString(XML_GetErrorCode(p));
        result_.scanned = ok;
        return result_;
    }

  private:
    template <typename Work> static void handle(void *u, Work work) noexcept
    {
        auto *self = static_cast<Scanner *>(u);
        try {
            work(*self);
        } catch (...) {
            self->outOfMemory_ = true;
            XML_StopParser(self->parser_, XML_FALSE);
        }
    }
    static void XMLCALL onStart(void *u, const XML_Char *name, const XML_Char **)
    {
        handle(u, [name](Scanner &s) { s.start(name); });
    }
    static void XMLCALL onEnd(void *u, const XML_Char *name)
    {
        handle(u, [name](Scanner &s) { s.end(name); });
    }
    static void XMLCALL onText(void *u, const XML_Char *s, int len)
    {
        handle(u, [s, len](Scanner &self) {
            if (self.collecting_) self.text_.append(s, static_cast<size_t>(len));
        });
    }
    // The store's reader refuses entity declarations; so does the scan.
    static void XMLCALL onEntityDecl(void *u, const XML_Char *, int, const XML_Char *, int,
                                     const XML_Char *, const XML_Char *, const XML_Char *,
                                     const XML_Char *)
    {
        handle(u, [](Scanner &s) {
            s.result_.problem = "the file declares an entity";
            XML_StopParser(s.parser_, XML_FALSE);
        });
    }

    int line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser_)); }
    int column() const { return static_cast<int>(XML_GetCurrentColumnNumber(parser_)) + 1; }

    // The frame that a value starting now becomes part of; a value in a
    // dictionary takes its key.
    void placeValue(Frame &child)
    {
        if (stack_.empty()) return;
        Frame &parent = stack_.back();
        child.depth = parent.depth + 1;
        if (parent.isDict) {
            child.place = placeKey(parent.place, parent.pendingKey);
            if (parent.depth == 1) {
                child.app = parent.pendingKey;
                child.copy = static_cast<int>(parent.keyLines[parent.pendingKey].size()) - 1;
            } else {
                child.app = parent.app;
                child.copy = parent.copy;
            }
            child.appInfo = parent.record && parent.pendingKey == "appinfo";
            if (child.appInfo) {
                child.app = parent.app;
                child.index = parent.index;
            }
        } else {
            child.place = placeIndex(parent.place, parent.children);
            child.index = parent.children++;
            child.app = parent.app;
            child.copy = parent.copy;
            child.record = parent.depth == 2;
        }
    }

    void start(const char *name)
    {
        keyLine_ = line();
        keyColumn_ = column();
        if (!std::strcmp(name, "dict") || !std::strcmp(name, "array")) {
            Frame f;
            f.isDict = name[0] == 'd';
            placeValue(f);
            if (stack_.empty()) f.depth = 1;
            f.record = f.record && f.isDict;
            stack_.push_back(std::move(f));
            return;
        }
        if (!std::strcmp(name, "key")) {
            collecting_ = true;
            text_.clear();
            return;
        }
        if (!std::strcmp(name, "plist") || stack_.empty()) return;
        Frame &parent = stack_.back();
        if (!parent.isDict) ++parent.children;
        if (parent.isDict && parent.depth == 1) parent.records[parent.pendingKey].push_back(-1);
        // A record's name, as the parse keeps it: the last one.
        if (parent.record && parent.pendingKey == "name" && !std::strcmp(name, "string")) {
            collecting_ = true;
            text_.clear();
            readingName_ = true;
        }
    }

    void end(const char *name)
    {
        if (!std::strcmp(name, "key")) {
            collecting_ = false;
            if (stack_.empty() || !stack_.back().isDict) return;
            Frame &d = stack_.back();
            auto &lines = d.keyLines[text_];
            if (lines.empty()) d.keyOrder.push_back(text_);
            lines.emplace_back(keyLine_, keyColumn_);
            d.pendingKey = text_;
            return;
        }
        if (readingName_ && !std::strcmp(name, "string")) {
            readingName_ = collecting_ = false;
            stack_.back().name = text_;
            return;
        }
        if (std::strcmp(name, "dict") && std::strcmp(name, "array")) return;
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (!stack_.empty() && stack_.back().depth == 1 && stack_.back().isDict)
            stack_.back().records[f.app].push_back(f.isDict ? -1 : f.children);
        if (f.isDict) closeDict(f);
    }

    void closeDict(Frame &f)
    {
        for (const auto &key : f.keyOrder) {
            const auto &lines = f.keyLines[key];
            if (lines.size() < 2) continue;
            DuplicateKey d;
            d.key = key;
            for (const auto &[l, c] : lines) {
                d.lines.push_back(l);
                d.columns.push_back(c);
            }
            d.app = f.app;
            d.copy = f.copy;
            d.index = f.index;
            d.place = f.place;
            if (f.depth == 1) {
                d.in = DuplicateKey::In::Root;
                d.app = key;
                d.records = f.records[key];
            } else if (f.record) {
                d.in = DuplicateKey::In::Record;
            } else if (f.appInfo) {
                d.in = DuplicateKey::In::AppInfo;
            }
            f.waiting.push_back(std::move(d));
        }
        // Duplicates inside a record learn its name when it closes.
        Frame *record = nullptr;
        if (f.record) record = &f;
        for (auto it = stack_.rbegin(); !record && it != stack_.rend(); ++it)
            if (it->record) record = &*it;
        if (record && record != &f) {
            for (auto &d : f.waiting)
                record->waiting.push_back(std::move(d));
            return;
        }
        for (auto &d : f.waiting) {
            if (record) d.name = f.name;
            result_.duplicates.push_back(std::move(d));
        }
    }

    XML_Parser parser_ = nullptr;
    bool outOfMemory_ = false;
    std::vector<Frame> stack_;
    bool collecting_ = false, readingName_ = false;
    std::string text_;
    int keyLine_ = 0, keyColumn_ = 0;
    RawScan result_;
};

} // namespace

RawScan scanStoreText(const std::string &bytes)
{
    if (storeForm(bytes) == StoreForm::Binary) {
        RawScan r;
        r.problem = "the binary form is not scanned";
        return r;
    }
    RawScan r = Scanner().run(bytes);
    // What stands in a copy of an application that the parse drops is lost
    // with it; only the copy kept is reported on.
    std::map<std::string, int> copies;
    for (const auto &d : r.duplicates)
        if (d.in == DuplicateKey::In::Root) copies[d.key] = static_cast<int>(d.lines.size());
    r.duplicates.erase(std::remove_if(r.duplicates.begin(), r.duplicates.end(),
                                      [&](const DuplicateKey &d) {
                                          return d.in != DuplicateKey::In::Root &&
                                                 copies.count(d.app) && d.copy + 1 < copies[d.app];
                                      }),
                       r.duplicates.end());
    // Inner dictionaries close first; the report follows the file.
    std::stable_sort(
        r.duplicates.begin(), r.duplicates.end(),
        [](const DuplicateKey &a, const DuplicateKey &b) { return a.lines[0] < b.lines[0]; });
    return r;
}

} // namespace zavrec
