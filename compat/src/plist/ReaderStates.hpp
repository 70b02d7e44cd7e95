// The XML reader's state machine: where in a property list the reader
// stands (one state), what each start tag, end tag and text between
// elements does there (a table of start-tag steps and a switch for the
// rest), and every message of a document that breaks the format's
// structure. Both tokenisers drive it (expat in PropertyListExpat.cpp,
// ours in PropertyListFastReader.cpp); it hands what it reads to a sink,
// the tree (ReaderTree.hpp) or the one-entry filter over it
// (ReaderOnlyKey.hpp).
#pragma once

#include "plist/PropertyListElements.hpp"
#include "plist/PropertyListScalars.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavcf::plist {

enum class State : uint8_t {
    Prolog,    // before the first element
    PlistOpen, // inside <plist>, before its value
    ArrayItem, // inside an array: a value or its end
    DictKey,   // inside a dictionary: a key or its end
    DictValue, // inside a dictionary after a key: that key's value
    Leaf,      // inside a key or a scalar element: its text
    Done,      // the top-level value is read (or <plist> closed without one)
    Failed,    // the document is refused: nothing after counts
};
inline constexpr size_t kStates = 8;

// What a value's element does to the state: it leaves its container (or
// the top level) ready for what comes after it.
inline constexpr State kAfterValue[kStates] = {
    State::Done,      // Prolog
    State::Done,      // PlistOpen
    State::ArrayItem, // ArrayItem
    State::Failed,    // DictKey: no value may stand there
    State::DictKey,   // DictValue
    State::Failed,    // Leaf
    State::Failed,    // Done
    State::Failed,    // Failed
};

// A leaf's fault, as a sink tells it; the machine words the message.
enum class Fault : uint8_t { None, BadValue, TextInside, BadBase64 };

// The start tags, by what they may do.
enum class Tag : uint8_t { Plist, Container, Key, Leaf, Unknown };
inline constexpr size_t kTags = 5;

inline Tag tagOf(Elem e)
{
    switch (e) {
    case Elem::Plist:
        return Tag::Plist;
    case Elem::Dict:
    case Elem::Array:
        return Tag::Container;
    case Elem::Key:
        return Tag::Key;
    case Elem::Unknown:
        return Tag::Unknown;
    default:
        return Tag::Leaf;
    }
}

// The step a start tag takes in each state.
enum class Step : uint8_t {
    OpenPlist,
    OpenContainer,
    OpenKey,
    OpenLeaf,
    Ignore,
    FailInsideLeaf,     // element <x> inside <string>
    FailUnknown,        // unknown element <x>
    FailMisplacedPlist, // misplaced <plist>
    FailUnexpectedKey,  // unexpected <key>
    FailWithoutKey,     // <x> in a dictionary without a key
    FailSecondTop,      // more than one top-level object
};

// Rows: states; columns: Plist, Container, Key, Leaf, Unknown.
inline constexpr Step kOnStart[kStates][kTags] = {
    // Prolog
    {Step::OpenPlist, Step::OpenContainer, Step::FailUnexpectedKey, Step::OpenLeaf,
     Step::FailUnknown},
    // PlistOpen
    {Step::FailMisplacedPlist, Step::OpenContainer, Step::FailUnexpectedKey, Step::OpenLeaf,
     Step::FailUnknown},
    // ArrayItem
    {Step::FailMisplacedPlist, Step::OpenContainer, Step::FailUnexpectedKey, Step::OpenLeaf,
     Step::FailUnknown},
    // DictKey
    {Step::FailMisplacedPlist, Step::FailWithoutKey, Step::OpenKey, Step::FailWithoutKey,
     Step::FailUnknown},
    // DictValue
    {Step::FailMisplacedPlist, Step::OpenContainer, Step::FailUnexpectedKey, Step::OpenLeaf,
     Step::FailUnknown},
    // Leaf
    {Step::FailInsideLeaf, Step::FailInsideLeaf, Step::FailInsideLeaf, Step::FailInsideLeaf,
     Step::FailInsideLeaf},
    // Done
    {Step::FailMisplacedPlist, Step::FailSecondTop, Step::FailUnexpectedKey, Step::FailSecondTop,
     Step::FailUnknown},
    // Failed
    {Step::Ignore, Step::Ignore, Step::Ignore, Step::Ignore, Step::Ignore},
};

// The machine over a sink, which takes:
//   key(text, depth), value(elem, text, depth) -> Fault,
//   open(depth) -> mark, close(isDict, mark, depth), lastKey() -> text,
// depth being the number of containers open around the item (0: the top
// level; for close, once the closed one is off the stack). A sink may throw
// std::bad_alloc: the document is then given up as a whole.
template <typename Sink> class Machine {
  public:
    explicit Machine(Sink &sink) : sink_(sink) { stack_.reserve(32); }
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Called once the machine has failed, with the message in error():
    // expat's reader adds the line and stops its parser there.
    void onFailure(void (*hook)(void *), void *context)
    {
        failureHook_ = hook;
        failureContext_ = context;
    }

    // Before each document.
    void restart()
    {
        state_ = State::Prolog;
        stack_.clear();
        error_.clear();
    }

    State state() const { return state_; }
    bool failed() const { return state_ == State::Failed; }
    // The element whose text is being read, in state Leaf.
    Elem leaf() const { return leaf_; }
    size_t depth() const { return stack_.size(); }
    // Whether the open container is a dictionary (depth() > 0).
    bool inDict() const { return stack_.back().isDict; }
    const std::string &error() const { return error_; }
    // Out of memory: nothing more is read.
    void abandon() { state_ = State::Failed; }

    // A start tag: `name` is the element's name as the document spells it.
    inline void start(Elem e, const char *name);
    // The end tag of the element opened last; `text` is a leaf's whole text.
    inline void end(std::string_view text);
    // Text between elements: only white space may stand there.
    void between(const char *s, size_t len)
    {
        if (!onlySpace(s, len) && !failed()) fail("text outside a value");
    }
    // Most of it is indentation, which expat hands over as a line end alone
    // and then the run of tabs after it: each is told in a load or two.
    static bool onlySpace(const char *s, size_t len)
    {
        if ((len == 1 && s[0] == '\n') || isTabRun(s, static_cast<int>(len))) return true;
        for (size_t i = 0; i < len; ++i)
            if (!isXMLSpace(s[i])) return false;
        return true;
    }

  private:
    struct Frame {
        size_t mark; // the sink's, from open()
        State after; // the state once this container is closed
        bool isDict;
    };

    [[gnu::cold, gnu::noinline]] void fail(std::string message)
    {
        if (failed()) return;
        state_ = State::Failed;
        error_ = std::move(message);
        if (failureHook_) failureHook_(failureContext_);
    }
    [[gnu::cold, gnu::noinline]] void failStart(Step step, Elem e, const char *name);
    [[gnu::cold, gnu::noinline]] void failLeaf(Fault f, std::string_view text);
    [[gnu::noinline]] void openContainer(Elem e);
    [[gnu::noinline]] void endContainer();

    Sink &sink_;
    State state_ = State::Prolog;
    Elem leaf_ = Elem::Unknown;
    State afterLeaf_ = State::Failed;
    std::vector<Frame> stack_;
    std::string error_;
    void (*failureHook_)(void *) = nullptr;
    void *failureContext_ = nullptr;
};

template <typename Sink> inline void Machine<Sink>::start(Elem e, const char *name)
{
    const Step step = kOnStart[static_cast<size_t>(state_)][static_cast<size_t>(tagOf(e))];
    switch (step) {
    case Step::OpenKey:
        afterLeaf_ = State::DictValue;
        leaf_ = e;
        state_ = State::Leaf;
        return;
    case Step::OpenLeaf:
        afterLeaf_ = kAfterValue[static_cast<size_t>(state_)];
        leaf_ = e;
        state_ = State::Leaf;
        return;
    case Step::OpenContainer:
        openContainer(e);
        return;
    case Step::OpenPlist:
        state_ = State::PlistOpen;
        return;
    case Step::Ignore:
        return;
    default:
        failStart(step, e, name);
        return;
    }
}

template <typename Sink> inline void Machine<Sink>::end(std::string_view text)
{
    switch (state_) {
    case State::Leaf: {
        state_ = afterLeaf_;
        if (leaf_ == Elem::Key) {
            sink_.key(text, stack_.size());
            return;
        }
        const Fault f = sink_.value(leaf_, text, stack_.size());
        if (f != Fault::None) [[unlikely]]
            failLeaf(f, text);
        return;
    }
    case State::ArrayItem:
    case State::DictKey:
        endContainer();
        return;
    case State::DictValue:
        fail("missing value for key \"" + clip(sink_.lastKey()) + "\"");
        return;
    case State::PlistOpen:
    case State::Done:
        state_ = State::Done; // </plist>
        return;
    case State::Prolog:
    case State::Failed:
        return;
    }
}

template <typename Sink> void Machine<Sink>::openContainer(Elem e)
{
    if (stack_.size() >= ZAV_PLIST_MAX_DEPTH) {
        fail("nesting deeper than " + std::to_string(ZAV_PLIST_MAX_DEPTH));
        return;
    }
    const bool isDict = e == Elem::Dict;
    stack_.push_back(Frame{sink_.open(stack_.size()), kAfterValue[static_cast<size_t>(state_)],
                           isDict});
    state_ = isDict ? State::DictKey : State::ArrayItem;
}

template <typename Sink> void Machine<Sink>::endContainer()
{
    const Frame top = stack_.back();
    stack_.pop_back();
    state_ = top.after;
    sink_.close(top.isDict, top.mark, stack_.size());
}

template <typename Sink> void Machine<Sink>::failStart(Step step, Elem e, const char *name)
{
    const std::string n(name);
    switch (step) {
    case Step::FailInsideLeaf:
        fail("element <" + n + "> inside <" + elemName(leaf_) + ">");
        return;
    case Step::FailUnknown:
        fail("unknown element <" + n + ">");
        return;
    case Step::FailMisplacedPlist:
        fail("misplaced <plist>");
        return;
    case Step::FailUnexpectedKey:
        fail("unexpected <key>");
        return;
    case Step::FailWithoutKey:
        fail("<" + n + "> in a dictionary without a key");
        return;
    case Step::FailSecondTop:
        fail("more than one top-level object");
        return;
    default:
        (void)e;
        fail("internal: unexpected step");
        return;
    }
}

// "bad <integer> "12x"" and the like, quoting the value read.
template <typename Sink> void Machine<Sink>::failLeaf(Fault f, std::string_view text)
{
    switch (f) {
    case Fault::BadValue:
        fail(std::string("bad <") + elemName(leaf_) + "> \"" + clip(text) + "\"");
        return;
    case Fault::TextInside:
        fail(std::string("text inside <") + elemName(leaf_) + ">");
        return;
    case Fault::BadBase64:
        fail("bad base64 in <data>");
        return;
    case Fault::None:
        return;
    }
}

} // namespace zavcf::plist
