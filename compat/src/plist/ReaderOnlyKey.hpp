// The one-entry filter of the XML reader: a sink of the state machine
// (ReaderStates.hpp) laid over the tree (ReaderTree.hpp), through which a
// top-level dictionary is built with only its entries under one key (a
// read of one application's list). Every other value of that dictionary is
// read and checked as always (its leaves through the same scalar parsers)
// but never reaches the tree, so that a document is accepted or refused
// exactly as without the filter.
#pragma once

#include "plist/ReaderTree.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zavcf::plist {

class ReaderOnlyKey {
  public:
    explicit ReaderOnlyKey(ReaderTree &tree) : tree_(tree) {}

    // Before each document: the key whose entries are built (UTF-8).
    void restart(std::string_view wanted)
    {
        wanted_ = wanted;
        passing_ = false;
        lastKey_.clear();
    }

    // The machine's sink. Depth 1 is inside the top-level container; a key
    // there belongs to a top-level dictionary.
    void key(std::string_view text, size_t depth)
    {
        if (passing_) {
            lastKey_.assign(text);
            return;
        }
        if (depth == 1 && text != wanted_) {
            lastKey_.assign(text);
            passing_ = true; // its value
            return;
        }
        tree_.key(text, depth);
    }
    Fault value(Elem e, std::string_view text, size_t depth)
    {
        if (!passing_) return tree_.value(e, text, depth);
        // A leaf that was the value passed over ends the passing.
        passing_ = depth > 1;
        return checkLeaf(e, text, bytes_);
    }
    size_t open(size_t depth) { return passing_ ? kNotBuilt : tree_.open(depth); }
    void close(bool isDict, size_t mark, size_t depth)
    {
        if (mark != kNotBuilt) {
            tree_.close(isDict, mark, depth);
            return;
        }
        // Back inside the top-level dictionary: the value passed over is read.
        passing_ = depth > 1;
    }
    // For "missing value for key": the key just read, built or not.
    std::string_view lastKey() const { return passing_ ? lastKey_ : tree_.lastKey(); }

  private:
    static constexpr size_t kNotBuilt = ~size_t(0);
    ReaderTree &tree_;
    std::string_view wanted_;
    // Inside a value of the top-level dictionary that is not built.
    bool passing_ = false;
    // A copy: the text may lie in a buffer that the next text reuses.
    std::string lastKey_;
    std::vector<uint8_t> bytes_;
};

} // namespace zavcf::plist
