/*
 * Carries the outcome of a fallible call as a variant that holds the value at index 0 or the error
 * at index 1. fail() wraps an error in a Failure, which a converting constructor of Result
 * unwraps, so a function can return either side with a plain return. Callers test the Result
 * first, because asking for the side that is not there ends the process instead of throwing. The
 * void form keeps just an optional error, where an empty one means success.
 */
#pragma once
// Result<T, E>: a value or an error, in the manner of std::expected (which
// g++ 12 lacks in C++20). Every fallible back-end routine returns one.
//
//   Result<int, std::string> f() { if (bad) return fail("bad"); return 42; }
//   auto r = f(); if (!r) use(r.error()); else use(*r);
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillery {

// The error side of a Result under construction: `return fail(err);`.
template <class E>
struct Failure {
    E error;
};

// Decays the argument type so that the Failure owns its error: an lvalue is copied in, an rvalue
// is moved, and no reference to a local leaves with the return.
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}
// Keeps the pointer, not the text, so the characters must live until the Result has built its own
// E from them.
inline Failure<const char*> fail(const char* error) { return {error}; }

namespace detail {
template <class U>
struct is_failure : std::false_type {};
template <class E>
struct is_failure<Failure<E>> : std::true_type {};

[[noreturn]] inline void bad_result_access(const char* what) {
    std::fprintf(stderr, "quillery: %s\n", what);
    std::abort();
}
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // Takes whatever T can be built from, except a Failure or this same Result. Without the
    // exclusions this template would be a better match than the copy constructor for a non-const
    // Result.
    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !detail::is_failure<std::remove_cvref_t<U>>::value &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
        : v_(std::in_place_index<0>, std::forward<U>(value)) {}

    // Building by index keeps this unambiguous even when T and E are the same type. The error is
    // converted on the way, e.g. a const char* into a std::string.
    template <class G>
    requires std::is_constructible_v<E, G&&> Result(Failure<G>&& failure)
        : v_(std::in_place_index<1>, std::move(failure.error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & {
        check_value();
        return std::get<0>(v_);
    }
    const T& value() const& {
        check_value();
        return std::get<0>(v_);
    }
    // Moves the value out; the Result still reports ok() afterwards, but its value is moved-from.
    T&& value() && {
        check_value();
        return std::get<0>(std::move(v_));
    }

    E& error() & {
        check_error();
        return std::get<1>(v_);
    }
    const E& error() const& {
        check_error();
        return std::get<1>(v_);
    }
    E&& error() && {
        check_error();
        return std::get<1>(std::move(v_));
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U&& fallback) && {
        return ok() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    void check_value() const {
        if (!ok()) detail::bad_result_access("value() of a failed Result");
    }
    void check_error() const {
        if (ok()) detail::bad_result_access("error() of a successful Result");
    }
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // A default-made Result is a success, which is what `return {};` relies on.
    Result() = default;
    template <class G>
    requires std::is_constructible_v<E, G&&> Result(Failure<G>&& failure)
        : e_(std::in_place, std::move(failure.error)) {}

    bool ok() const noexcept { return !e_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    void value() const {
        if (!ok()) detail::bad_result_access("value() of a failed Result");
    }

    E& error() & {
        check_error();
        return *e_;
    }
    const E& error() const& {
        check_error();
        return *e_;
    }
    E&& error() && {
        check_error();
        return std::move(*e_);
    }

private:
    void check_error() const {
        if (ok()) detail::bad_result_access("error() of a successful Result");
    }
    std::optional<E> e_;
};

}  // namespace quillery
