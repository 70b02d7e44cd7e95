// Autorelease pools: a stack per thread. Objects handed to NSAutorelease go
// to the innermost open pool, or to a fallback pool that the thread drains
// when it ends.
#include "core/CoreInternal.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

struct ZAVAutoreleasePool {
    std::vector<CFTypeRef> objects;
};

namespace {

void drain(ZAVAutoreleasePool &pool)
{
    // Releasing may autorelease more objects into this same pool (when it
    // is the fallback), so keep going until it stays empty.
    while (!pool.objects.empty()) {
        std::vector<CFTypeRef> batch;
        batch.swap(pool.objects);
        for (CFTypeRef o : batch)
            CFRelease(o);
    }
}

struct PoolStack {
    std::vector<ZAVAutoreleasePool *> open;
    ZAVAutoreleasePool fallback;
    bool creationFails = false;

    ~PoolStack() { drainAll(); }

    void drainAll()
    {
        while (!open.empty()) {
            ZAVAutoreleasePool *p = open.back();
            open.pop_back();
            drain(*p);
            delete p;
        }
        drain(fallback);
    }
};

// The thread's stack lives on the heap, reached through a thread-local
// pointer (which needs no destructor of its own, so that touching it can never
// fail) and freed at the thread's end through a key. It is made by the first
// pool or autorelease of a thread, which fails when it cannot be made. The
// key is made at load time, so that no first use can be inside its making
// when another thread forks.
pthread_key_t gStackKey;
bool gStackKeyMade = false;
thread_local PoolStack *tStack = nullptr;

void endStack(void *stack)
{
    auto *s = static_cast<PoolStack *>(stack);
    // Drained while it is still the thread's, so that what its objects
    // autorelease meanwhile lands in it too.
    s->drainAll();
    tStack = nullptr;
    delete s;
}

__attribute__((constructor)) void makeStackKey()
{
    gStackKeyMade = pthread_key_create(&gStackKey, endStack) == 0;
}

PoolStack *pools()
{
    if (tStack) return tStack;
    if (!gStackKeyMade) throw std::bad_alloc();
    auto *s = new PoolStack;
    if (pthread_setspecific(gStackKey, s) != 0) {
        delete s;
        throw std::bad_alloc();
    }
    tStack = s;
    return s;
}

// A process ends without the key's destructor for the thread that calls
// exit: its pools drain here, as the other threads' do when they end.
__attribute__((constructor)) void drainAtExit()
{
    atexit([] {
        if (PoolStack *s = tStack) {
            pthread_setspecific(gStackKey, nullptr);
            endStack(s);
        }
    });
}

} // namespace

NSAutoreleasePool *NSAutoreleasePoolCreate(void)
try {
    PoolStack *s = pools();
    if (s->creationFails) return nullptr;
    auto p = std::make_unique<ZAVAutoreleasePool>();
    s->open.push_back(p.get());
    return p.release();
}
ZAV_C_BOUNDARY(nullptr)

void NSAutoreleasePoolRelease(NSAutoreleasePool *pool)
{
    if (!pool || !tStack) return;
    PoolStack &s = *tStack;
    auto it = std::find(s.open.begin(), s.open.end(), pool);
    if (it == s.open.end()) return; // not open on this thread
    // The pool and every pool opened after it, innermost first. Each is
    // taken off the stack before it drains, so objects autoreleased by a
    // destructor land in the pool below.
    while (true) {
        ZAVAutoreleasePool *top = s.open.back();
        s.open.pop_back();
        const bool last = top == pool;
        drain(*top);
        delete top;
        if (last) break;
    }
}

// When the pool cannot take the object, NULL, and the reference stays the
// caller's.
CFTypeRef NSAutorelease(CFTypeRef obj)
try {
    if (!obj) return nullptr;
    PoolStack *s = pools();
    ZAVAutoreleasePool *p = s->open.empty() ? &s->fallback : s->open.back();
    p->objects.push_back(obj);
    return obj;
}
ZAV_C_BOUNDARY(nullptr)

void zavcf::setPoolCreationFails(bool fails)
{
    // A thread whose stack cannot be made has no pools to fail.
    try {
        pools()->creationFails = fails;
    } catch (const std::bad_alloc &) {
    }
}
