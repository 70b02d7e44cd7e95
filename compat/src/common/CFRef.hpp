// The one owning wrapper of a reference, shared by everything built here
// that holds compat objects: the registry library (as zav::CFRef), the
// compat layer's own code (its objects while they are made), the zavrec
// command, the tests, the benchmarks and the fuzzers. Internal: it lies
// beside Boundary.hpp, outside the installed headers.
#pragma once

#include <ZAVCompat/CoreFoundation.h>

#include <type_traits>
#include <utility>

namespace zavsys {

// How a caller of the compat layer lets a reference go.
struct CFReleaseRule {
    void operator()(CFTypeRef ref) const noexcept { CFRelease(ref); }
};

// Owns one reference: released when the wrapper goes away, unless handed
// on first. `Release` is how: CFRelease for every caller of the layer's
// functions; the layer itself, holding its objects by their structs,
// releases them directly.
template <typename T, typename Release = CFReleaseRule> class CFRef {
  public:
    CFRef() = default;
    explicit CFRef(T ref) noexcept : ref_(ref) {}
    CFRef(const CFRef &) = delete;
    CFRef &operator=(const CFRef &) = delete;
    CFRef(CFRef &&other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFRef &operator=(CFRef &&other) noexcept
    {
        if (this != &other) reset(std::exchange(other.ref_, nullptr));
        return *this;
    }
    ~CFRef() { reset(); }

    T get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    // The members of an object held by its struct.
    T operator->() const noexcept requires std::is_class_v<std::remove_pointer_t<T>>
    {
        return ref_;
    }
    // Hands the reference to the caller.
    T release() noexcept { return std::exchange(ref_, nullptr); }
    void reset(T ref = nullptr) noexcept
    {
        if (ref_) Release()(ref_);
        ref_ = ref;
    }
    // For out-parameters: releases what is held and gives the slot.
    T *out() noexcept
    {
        reset();
        return &ref_;
    }

  private:
    T ref_ = nullptr;
};

} // namespace zavsys
