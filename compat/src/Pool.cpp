// Autorelease pools: a stack per thread. Objects handed to NSAutorelease go
// to the innermost open pool, or to a fallback pool that the thread drains
// when it ends.
#include "CoreInternal.hpp"

#include <algorithm>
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

    ~PoolStack()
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

PoolStack &pools()
{
    thread_local PoolStack stack;
    return stack;
}

} // namespace

NSAutoreleasePool *NSAutoreleasePoolCreate(void)
{
    PoolStack &s = pools();
    if (s.creationFails) return nullptr;
    auto *p = new ZAVAutoreleasePool;
    s.open.push_back(p);
    return p;
}

void NSAutoreleasePoolRelease(NSAutoreleasePool *pool)
{
    if (!pool) return;
    PoolStack &s = pools();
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

CFTypeRef NSAutorelease(CFTypeRef obj)
{
    if (!obj) return nullptr;
    PoolStack &s = pools();
    ZAVAutoreleasePool *p = s.open.empty() ? &s.fallback : s.open.back();
    p->objects.push_back(obj);
    return obj;
}

void zavcf::setPoolCreationFails(bool fails)
{
    pools().creationFails = fails;
}
