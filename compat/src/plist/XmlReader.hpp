// The XML reader's parts, which one document uses at a time and a call that
// reads many small documents keeps for the next (PropertyListFile.cpp):
// the tree, the one-entry filter over it, a state machine over each, and
// the tokenisers' text buffer. And the two tokenisers that drive them:
// ours for the form the writers produce (PropertyListFastReader.cpp) and
// expat for every document (PropertyListExpat.cpp).
#pragma once

#include "plist/ReaderOnlyKey.hpp"
#include "plist/ReaderStates.hpp"
#include "plist/ReaderTree.hpp"

#include <memory>
#include <string>

namespace zavcf::plist {

struct ReaderParts {
    ReaderParts() = default;
    ReaderParts(const ReaderParts &) = delete;
    ReaderParts &operator=(const ReaderParts &) = delete;

    // Before each document, and again before expat reads one that our
    // tokeniser left to it: nothing read before is left. With onlyKey
    // (UTF-8) the document is read through the filter.
    void restart(CFOptionFlags mutability, size_t documentBytes, const std::string *onlyKey)
    {
        tree.restart(mutability, documentBytes);
        plain.restart();
        choosing.restart();
        choosy = onlyKey != nullptr;
        if (choosy) only.restart(*onlyKey);
    }
    bool failed() const { return choosy ? choosing.failed() : plain.failed(); }

    ReaderTree tree;
    ReaderOnlyKey only{tree};
    Machine<ReaderTree> plain{tree};
    Machine<ReaderOnlyKey> choosing{only};
    bool choosy = false;
    // A leaf's text when it is not one piece of the input.
    std::string text;
};

// Our tokeniser, for the form every writer produces: an XML declaration of
// version 1.0 in UTF-8 (or none), the property-list DOCTYPE (or none),
// <plist version="1.0">, the elements of the format, white space between
// them, the five predefined entities and character references in text.
// true when it read the document (its tree, or none, is the tree's to
// take); false, everything read dropped, the moment it meets anything
// else (a comment, CDATA, a processing instruction, another DOCTYPE or
// encoding, an attribute it does not know, a byte it does not expect) or a
// fault: expat then reads the document whole, for the tree or the message
// it has always given. It never reads outside [bytes, bytes + length).
// Memory that runs out throws std::bad_alloc.
bool readWritersForm(ReaderParts &parts, const char *bytes, size_t length);

// expat's reading of a document into the parts (restarted for it): room()
// for the bytes that come next in expat's own buffer, feed() of what was
// put there (false once the document failed), then finish(): the tree (the
// caller's), or NULL with the message in `error`. Memory that runs out
// throws std::bad_alloc.
class ExpatSteps {
  public:
    explicit ExpatSteps(ReaderParts &parts);
    ~ExpatSteps();
    ExpatSteps(const ExpatSteps &) = delete;
    ExpatSteps &operator=(const ExpatSteps &) = delete;
    char *room(size_t length);
    bool feed(size_t length, bool final);
    Object *finish(std::string &error);

    struct Reader;

  private:
    std::unique_ptr<Reader> reader_;
};

} // namespace zavcf::plist
