// Process-wide locks that fork() crosses whole, shared in form by the two
// libraries (each has its own table: compat/src/core/ProcessLocks.hpp and
// src/frame/ProcessLocks.hpp, where the inventory of each library is).
//
// A child made by fork() has only the thread that forked. A lock that any
// other thread held at that moment stays held in the child for ever, and
// what it guards may be half changed: the child's first call that needs it
// waits without end. So every lock a library keeps for the whole process is
// an entry of its table, and the table's fork handlers take all of them
// before a fork, in the table's order, and let them go after it, in the
// parent and in the child: a fork waits until no thread is inside any of
// them, and both sides start with every lock free and every guarded value
// whole. The order of a table is the order in which its locks may nest
// (outermost first). A holder never forks, never takes a lock that comes
// before one it holds, and never calls pthread_atfork (which waits for a
// fork in progress, whose handlers wait for the holder).
//
// No lock of a table waits for anything but memory, the file system and
// the other locks after it, so a fork waits no longer than such a call.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace zavsys {

template <typename LockId, size_t N> class ForkSafeLocks {
  public:
    using Id = LockId;
    constexpr ForkSafeLocks() = default;
    ForkSafeLocks(const ForkSafeLocks &) = delete;
    ForkSafeLocks &operator=(const ForkSafeLocks &) = delete;

    // Out of line, so that the libraries' inventory check finds every lock
    // taken here (tests/forksafe).
    [[gnu::noinline]] void lock(Id id) noexcept { pthread_mutex_lock(&locks_[index(id)]); }
    [[gnu::noinline]] void unlock(Id id) noexcept { pthread_mutex_unlock(&locks_[index(id)]); }

    // The fork handlers: every lock, outermost first; then let go of in the
    // other order, by the forking thread, which took them.
    [[gnu::noinline]] void beforeFork() noexcept
    {
        for (size_t i = 0; i < N; ++i) {
            forkTakes_.store(static_cast<int>(i), std::memory_order_relaxed);
            pthread_mutex_lock(&locks_[i]);
        }
        forkTakes_.store(-1, std::memory_order_relaxed);
    }
    void afterFork() noexcept
    {
        for (size_t i = N; i-- > 0;)
            pthread_mutex_unlock(&locks_[i]);
    }

    // Whether a fork is taking this lock now (for the tests: a fork waits
    // for the lock that a test holds).
    bool forkTakes(Id id) const noexcept
    {
        return forkTakes_.load(std::memory_order_relaxed) == static_cast<int>(index(id));
    }

  private:
    static constexpr size_t index(Id id) noexcept { return static_cast<size_t>(id); }
    // Constant initialisation: a table is ready before any code runs.
    template <size_t... I>
    static constexpr std::array<pthread_mutex_t, N> fresh(std::index_sequence<I...>)
    {
        return {((void)I, pthread_mutex_t PTHREAD_MUTEX_INITIALIZER)...};
    }

    std::array<pthread_mutex_t, N> locks_ = fresh(std::make_index_sequence<N>());
    std::atomic<int> forkTakes_{-1};
};

// What a library does with its table (a constant-initialised object with
// static storage): hold one of its locks for a scope, make a value once
// under one, where a function-local static would do it under the C++
// runtime's own guard, which no fork handler releases; and install the
// table's fork handlers, from a constructor of the library, at load time.
template <auto &table> struct ForkSafeTable {
    using Table = std::remove_reference_t<decltype(table)>;
    using Id = typename Table::Id;

    class Hold {
      public:
        explicit Hold(Id id) noexcept : id_(id) { table.lock(id_); }
        ~Hold() { table.unlock(id_); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

      private:
        Id id_;
    };

    // An initialisation that throws leaves the value to the next caller.
    template <typename Init> static void initialiseOnce(Id id, std::atomic<bool> &done, Init &&init)
    {
        if (done.load(std::memory_order_acquire)) return;
        Hold hold(id);
        if (done.load(std::memory_order_relaxed)) return;
        init();
        done.store(true, std::memory_order_release);
    }

    // pthread_atfork's result: without memory for the handlers at load
    // time, a fork may leave a child waiting.
    static int installForkHandlers() noexcept
    {
        return pthread_atfork([] { table.beforeFork(); }, [] { table.afterFork(); },
                              [] { table.afterFork(); });
    }
};

// An object built as its library loads (defined at namespace scope, ahead
// of the other initialisers there with init_priority), before any thread of
// the process can race for it, and never destroyed: references to it stay
// good in static destructors and in threads still running at exit. Its
// making allocates nothing, so that loading cannot fail for it.
template <typename T> class Unending {
    static_assert(std::is_nothrow_default_constructible_v<T>);

  public:
    Unending() noexcept { ::new (static_cast<void *>(storage_)) T(); }
    Unending(const Unending &) = delete;
    Unending &operator=(const Unending &) = delete;
    T &get() noexcept { return *std::launder(reinterpret_cast<T *>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace zavsys
