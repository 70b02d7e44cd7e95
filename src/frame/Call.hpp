// One call of the library and everything it keeps while it runs: its
// failure flags, the store as it loaded it, its modes, and what it asked of
// the file system. The outermost CallScope of a thread makes the call; the
// routines nested in it (a count inside an all-applications read, the read
// and the write of ZAVRecItemWrite) reach the same one through
// currentCall(), as the routines of one statement share SQLite's Parse.
// Nothing of a call outlives it.
#pragma once

#include <ZAVCompat/ZAVCompat.h>

#include "CFRef.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zav {

using zavsys::CFRef;

// Strings compared by their text, each held by the cache that keeps it.
// What memory does not allow to be kept is asked again.
struct TextHash {
    using is_transparent = void;
    size_t operator()(CFStringRef s) const;
    size_t operator()(const CFRef<CFStringRef> &s) const { return (*this)(s.get()); }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(CFStringRef a, CFStringRef b) const;
    bool operator()(const CFRef<CFStringRef> &a, CFStringRef b) const
    {
        return (*this)(a.get(), b);
    }
    bool operator()(CFStringRef a, const CFRef<CFStringRef> &b) const
    {
        return (*this)(a, b.get());
    }
    bool operator()(const CFRef<CFStringRef> &a, const CFRef<CFStringRef> &b) const
    {
        return (*this)(a.get(), b.get());
    }
};

// Pairs of texts (an application file's path and creator code).
class TextPairs {
  public:
    bool contains(CFStringRef first, CFStringRef second);
    void insert(CFStringRef first, CFStringRef second);

  private:
    struct Pair {
        CFRef<CFStringRef> first, second;
    };
    using Key = std::pair<CFStringRef, CFStringRef>;
    struct Hash {
        using is_transparent = void;
        size_t operator()(const Key &k) const;
        size_t operator()(const Pair &p) const
        {
            return (*this)(Key{p.first.get(), p.second.get()});
        }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(const Key &a, const Key &b) const;
        bool operator()(const Pair &a, const Key &b) const
        {
            return (*this)(Key{a.first.get(), a.second.get()}, b);
        }
        bool operator()(const Key &a, const Pair &b) const { return (*this)(b, a); }
        bool operator()(const Pair &a, const Pair &b) const
        {
            return (*this)(a, Key{b.first.get(), b.second.get()});
        }
    };
    std::unordered_set<Pair, Hash, Equal> pairs_;
    // The pair found or kept last, by identity: the records of one
    // application most often name the same bundle with the very same
    // strings (the reader makes equal texts one object).
    Key last_{nullptr, nullptr};
};

// A text for each text (a bundle's version text for its path); the value
// may be NULL, known to be none.
class TextMap {
  public:
    // True when `key` is known: *value is then a new reference, or NULL.
    bool find(CFStringRef key, CFStringRef *value) const;
    void insert(CFStringRef key, CFStringRef value);

  private:
    std::unordered_map<CFRef<CFStringRef>, CFRef<CFStringRef>, TextHash, TextEqual> map_;
};

struct Call {
    explicit Call(bool sharing);
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // The call's view of the store is incomplete (see CallScope), and why.
    bool incomplete = false;
    bool outOfMemory = false;

    // A call that writes no diagnostic or console line (CallScope::Quiet).
    bool quiet = false;

    // Whether the nested routines share what the call loaded and asked
    // (the snapshot, the read-then-write tree, the file system's answers);
    // without it each loads and asks for itself, as in the library's
    // benchmark and tests (setCallSharing).
    const bool sharing;

    // The saves this call made: a tree loaded before one no longer stands
    // for the file.
    unsigned long saves = 0;
    // A root loaded in this call, and how many saves the call had made then.
    struct Loaded {
        CFRef<CFDictionaryRef> root;
        unsigned long saves = 0;
        bool isMutable = false; // loaded with mutable containers
        bool stands(const Call &call) const { return root && saves == call.saves; }
    };
    // The outermost read's root, which the reads nested in it are given
    // (StoreSnapshot).
    Loaded snapshot;
    // Inside a read-then-write transaction: the tree its read loaded, for
    // the write (WriterTransaction).
    bool readThenWrite = false;
    Loaded readForWrite;
    // Read engines running: only the outermost builds one list alone.
    int reads = 0;

    // Application files that passed the application-info check (path and
    // creator), and bundles' version texts: asked once in the call.
    TextPairs appInfoPasses;
    TextMap versionTexts;
    // The compat layer's answers of the file system (a path asked of the
    // kernel once; the small property lists read with one parser), from the
    // call's first look at the store to its end. A writer's save comes
    // last, so nothing is asked after the store changed.
    void askFileSystemOnce()
    {
        if (sharing && !fileAnswers_) openFileAnswers();
    }

  private:
    void openFileAnswers();
    bool fileAnswers_ = false;
};

namespace detail {
// The thread's call, the one way to it (Call.cpp): asked at every load and
// every check, so read where it is asked.
extern constinit thread_local Call *tCurrentCall;
} // namespace detail

// The thread's call; NULL outside any.
inline Call *currentCall()
{
    return detail::tCurrentCall;
}

// Opens a call: every exported function and every routine that carries the
// call frame opens one; the outermost on the thread makes the Call, and
// the others join it.
//
// A call whose view of the store is incomplete, as SQLite's mallocFailed:
// memory ran out in a step, or a store that was there could not be loaded.
// The call goes on along its ordinary failure path (its lines as always),
// and wherever that path would still end in a success (a record passed
// over, a check let through, an application left out, a record made from
// nothing, a change not counted and the rest saved) it gives its failure
// result instead and saves nothing. The compat layer reports a failure for
// want of memory with errno ENOMEM; the library does the same: an exported
// call during which memory ran out leaves errno ENOMEM (it clears errno when
// it starts). Outside any call nothing is noted.
class CallScope {
  public:
    // Inline: every frame routine and every export opens one, most of them
    // nested, where it does nothing.
    CallScope()
    {
        if (!detail::tCurrentCall) open();
    }
    // For its life the call writes no diagnostic or console line, nested
    // or not: zavrec's questions about records (their verdicts), which it
    // also reads through the exported functions, whose lines it shows.
    struct Quiet {};
    explicit CallScope(Quiet);
    ~CallScope()
    {
        if (quieted_) detail::tCurrentCall->quiet = wasQuiet_;
        if (call_) close();
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

  private:
    void open();
    void close();

    std::optional<Call> call_; // the outermost scope's
    bool quieted_ = false;     // made its call quiet
    bool wasQuiet_ = false;
};
inline void noteIncomplete()
{
    if (Call *call = detail::tCurrentCall) call->incomplete = true;
}
// Incomplete, for want of memory.
inline void noteOutOfMemory()
{
    if (Call *call = detail::tCurrentCall) call->incomplete = call->outOfMemory = true;
}
inline bool incomplete()
{
    const Call *call = detail::tCurrentCall;
    return call && call->incomplete;
}
// The call's sharing, when there is a call that shares.
inline Call *sharingCall()
{
    Call *call = currentCall();
    return call && call->sharing ? call : nullptr;
}

// The library's own switch for its benchmark and tests (on by default):
// off, a call's nested routines share nothing and load everything afresh.
// Hidden like every internal routine.
void setCallSharing(bool enabled);
bool callSharing();

} // namespace zav
