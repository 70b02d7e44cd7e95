// The store's text as it lies in the file, before the property-list parse
// folds it into a tree: what the parse cannot show afterwards. A key that
// stands twice in one dictionary is one of them: the parse keeps the value
// read last, at the place of the first, so the next save of any writer
// drops the other copy without a word.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zavrec {

struct StoreFile;

// The file's form: from its first bytes, or, for a store file that was
// read, NotPropertyList when it does not parse as one.
enum class StoreForm { Xml, Binary, NotPropertyList };
StoreForm storeForm(const std::string &bytes);
StoreForm storeForm(const StoreFile &store);
// "XML property list", "binary property list", "not a property list".
const char *formName(StoreForm form);
// "xml", "binary", "none": the JSON names.
const char *formKey(StoreForm form);

struct DuplicateKey {
    // The dictionary it stands in: the root (the key is an application's
    // name), a record, a record's application information, or one deeper.
    enum class In { Root, Record, AppInfo, Other };
    In in = In::Other;
    std::string key;
    std::vector<int> lines; // of each copy, in the order of the file: the last is kept
    std::vector<int> columns;
    std::string app;                 // Record, AppInfo: the application; Root: the key
    int copy = 0;                    // under which copy of the application's key
    long index = -1;                 // Record, AppInfo: the record's place in its list
    std::optional<std::string> name; // Record, AppInfo: the record's name, as a save keeps it
    std::string place;               // Other: where the dictionary lies (`"App"[1]["x"]`)
    // Root: the number of records of each copy when it is a list, else -1.
    std::vector<long> records;
};

struct RawScan {
    bool scanned = false;
    std::string problem; // why not, when not
    std::vector<DuplicateKey> duplicates;
};

// Scans an XML property list. A binary one is not scanned (scanned false).
RawScan scanStoreText(const std::string &bytes);

} // namespace zavrec
