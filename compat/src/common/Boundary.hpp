// What both libraries do at their edges: no exception ever leaves through a
// function with C linkage, and a system call that a signal interrupts is
// made again. A header of its own, with nothing of either library in it, so
// that the registry library includes it without reaching the compat
// layer's insides.
#pragma once

#include <cxxabi.h>

#include <cerrno>
#include <type_traits>

// Ends a function-try-block of a function with C linkage: whatever was
// thrown inside (memory that ran out, in the end) becomes `handling`,
// statements that give the failure result. The unwinding of a cancelled
// thread passes on.
#define ZAVSYS_C_BOUNDARY(handling)                                                                \
    catch (const abi::__forced_unwind &)                                                           \
    {                                                                                              \
        throw;                                                                                     \
    }                                                                                              \
    catch (...)                                                                                    \
    {                                                                                              \
        handling                                                                                   \
    }

namespace zavsys {

// Makes a system call again for as long as a signal interrupts it (EINTR):
// -1 or NULL with errno EINTR. errno is cleared before each try, so that a
// call that gives NULL at its end without an error (readdir) is told apart,
// and given back as it was when the call set none: an ENOMEM left by an
// earlier step stays for the caller to see. Never for close, whose
// descriptor is gone whatever it says.
template <typename Call> auto restartable(Call call)
{
    const int before = errno;
    for (;;) {
        errno = 0;
        auto result = call();
        bool interrupted = errno == EINTR;
        if constexpr (std::is_pointer_v<decltype(result)>)
            interrupted = interrupted && !result;
        else
            interrupted = interrupted && result == -1;
        if (interrupted) continue;
        if (errno == 0) errno = before;
        return result;
    }
}

// errno for one inner call: cleared before it, so that what it sets can be
// read, and given back as it was when it set nothing.
class ErrnoProbe {
  public:
    ErrnoProbe() : before_(errno) { errno = 0; }
    ~ErrnoProbe()
    {
        if (errno == 0) errno = before_;
    }
    ErrnoProbe(const ErrnoProbe &) = delete;
    ErrnoProbe &operator=(const ErrnoProbe &) = delete;

  private:
    int before_;
};

} // namespace zavsys
