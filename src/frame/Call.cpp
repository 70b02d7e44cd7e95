// The call: made by the outermost CallScope of a thread, reached from the
// routines nested in it, and what it keeps.
#include "frame/Call.hpp"

#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

#include "FileAccess.h"
#include "frame/Frame.hpp"

// The thread's call, the one thread-local of a call's state. A plain
// pointer: a thread-local with a destructor registers it when first touched,
// which takes memory and aborts the process when there is none.
constinit thread_local zav::Call *zav::detail::tCurrentCall = nullptr;

namespace {

std::atomic<bool> gSharing{true};

} // namespace

namespace zav {

size_t TextHash::operator()(CFStringRef s) const
{
    // The text up to a NUL in it, if any: equal strings still hash alike.
    const char *p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p ? std::hash<std::string_view>()(std::string_view(p)) : 0;
}

bool TextEqual::operator()(CFStringRef a, CFStringRef b) const
{
    return CFEqual(a, b);
}

size_t TextPairs::Hash::operator()(const Key &k) const
{
    return TextHash()(k.first) * 31 + TextHash()(k.second);
}

bool TextPairs::Equal::operator()(const Key &a, const Key &b) const
{
    return CFEqual(a.first, b.first) && CFEqual(a.second, b.second);
}

bool TextPairs::contains(CFStringRef first, CFStringRef second)
{
    if (first == last_.first && second == last_.second) return true;
    auto it = pairs_.find(Key{first, second});
    if (it == pairs_.end()) return false;
    last_ = {it->first.get(), it->second.get()};
    return true;
}

void TextPairs::insert(CFStringRef first, CFStringRef second)
{
    // Immutable copies (of an immutable string: the string itself), so that
    // no key can change under the set.
    Pair pair{CFRef<CFStringRef>(CFStringCreateCopy(kCFAllocatorDefault, first)), {}};
    if (!pair.first) return;
    pair.second.reset(CFStringCreateCopy(kCFAllocatorDefault, second));
    if (!pair.second) return;
    try {
        auto [it, added] = pairs_.insert(std::move(pair));
        if (added) last_ = {it->first.get(), it->second.get()};
    } catch (const std::bad_alloc &) {
        // Not kept: it is asked again.
    }
}

bool TextMap::find(CFStringRef key, CFStringRef *value) const
{
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    *value = it->second ? static_cast<CFStringRef>(CFRetain(it->second.get())) : nullptr;
    return true;
}

void TextMap::insert(CFStringRef key, CFStringRef value)
{
    CFRef<CFStringRef> copy(CFStringCreateCopy(kCFAllocatorDefault, key));
    if (!copy) return;
    CFRef<CFStringRef> held(value ? static_cast<CFStringRef>(CFRetain(value)) : nullptr);
    try {
        map_.emplace(std::move(copy), std::move(held));
    } catch (const std::bad_alloc &) {
        // Not kept: it is read again.
    }
}

Call::Call(bool sharingEnabled) : sharing(sharingEnabled) {}

Call::~Call()
{
    if (fileAnswers_) ZAVCompatFileAnswersEnd();
}

void Call::openFileAnswers()
{
    ZAVCompatFileAnswersBegin();
    fileAnswers_ = true;
}

void setCallSharing(bool enabled)
{
    gSharing.store(enabled, std::memory_order_relaxed);
}

bool callSharing()
{
    return gSharing.load(std::memory_order_relaxed);
}

// The outermost scope makes the constant strings first (they throw when
// memory runs out), so that nothing below throws.
void CallScope::open()
{
    keys();
    call_.emplace(callSharing());
    detail::tCurrentCall = &*call_;
    errno = 0;
}

CallScope::CallScope(Quiet) : CallScope()
{
    wasQuiet_ = std::exchange(detail::tCurrentCall->quiet, true);
    quieted_ = true;
}

void CallScope::close()
{
    const bool outOfMemory = call_->outOfMemory;
    detail::tCurrentCall = nullptr;
    call_.reset();
    if (outOfMemory) errno = ENOMEM;
}

} // namespace zav
