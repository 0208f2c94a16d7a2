#pragma once
// Guarded<T>: a value behind a mutex, with poisoning. A holder that leaves the
// locked region by an exception marks the lock poisoned; every later lock()
// still obtains the lock but reports the poisoning, and the caller decides
// (command bodies answer LockPoisoned through lock_poisoned_error).
//
//   Guarded<Session> state;
//   auto locked = state.lock();
//   if (!locked) return fail(lock_poisoned_error(std::move(locked).error()));
//   locked->value().counter += 1;   // or (*locked)->counter
#include <atomic>
#include <mutex>
#include <utility>

#include "quillery/platform/result.hpp"
#include "quillery/store/errors.hpp"

namespace quillery {

template <class T>
class Guarded;

// Holds the lock; releases it when destroyed. Leaving its scope by an
// exception poisons the Guarded it came from.
template <class T>
class LockGuard {
public:
    LockGuard(LockGuard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    LockGuard& operator=(LockGuard&&) = delete;
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() {
        if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poison();
    }

    T& value() { return owner_->value_; }
    const T& value() const { return owner_->value_; }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    friend class Guarded<T>;
    explicit LockGuard(Guarded<T>& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded<T>* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

// The result of locking a poisoned Guarded: it still holds the lock.
template <class T>
class PoisonedLock {
public:
    explicit PoisonedLock(LockGuard<T> guard) : guard_(std::move(guard)) {}
    // Takes the lock over despite the poisoning.
    LockGuard<T> into_inner() && { return std::move(guard_); }
    LockGuard<T>& guard() { return guard_; }

private:
    LockGuard<T> guard_;
};

template <class T>
using LockResult = Result<LockGuard<T>, PoisonedLock<T>>;

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    LockResult<T> lock() {
        LockGuard<T> guard(*this);
        if (poisoned_.load(std::memory_order_acquire)) return fail(PoisonedLock<T>(std::move(guard)));
        return guard;
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    // Marks the lock poisoned, as if a holder had failed. Test hook; also used
    // by the guard itself.
    void poison() { poisoned_.store(true, std::memory_order_release); }
    void clear_poison() { poisoned_.store(false, std::memory_order_release); }

private:
    friend class LockGuard<T>;
    std::mutex mutex_;
    T value_;
    std::atomic<bool> poisoned_{false};
};

// LockPoisoned for a failed attempt to lock a poisoned state; the lock is
// released at once. The text is "Database lock poisoned" whichever lock it was.
template <class T>
AppError lock_poisoned_error(PoisonedLock<T>&& attempt) {
    { PoisonedLock<T> released = std::move(attempt); }
    return AppError::lock_poisoned();
}

}  // namespace quillery
