#pragma once

// `expected` and `unexpected` for errors as values. They are the standard ones
// wherever the standard library has them; clang 14, which builds the fuzzers, lacks
// them with this machine's libstdc++, so a small stand-in with the same interface
// (the part the program uses) takes their place there.

#include <version>

#if defined(__cpp_lib_expected)

#include <expected>

namespace tolvex {
using std::expected;
using std::unexpected;
}  // namespace tolvex

#else

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolvex {

template <class E>
class unexpected {
public:
    template <class G = E>
        requires std::constructible_from<E, G&&>
    explicit unexpected(G&& error) : error_(std::forward<G>(error)) {}

    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

// The constructor's own template parameter does not reveal E, so this guide lets `unexpected(x)`
// deduce it, by value and without references.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T>
inline constexpr bool is_unexpected_v = false;
template <class E>
inline constexpr bool is_unexpected_v<unexpected<E>> = true;

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    expected()
        requires std::default_initializable<T>
        : state_(std::in_place_index<0>) {}

    // The constraints leave copies and moves to the implicit constructors and failures to the two
    // below. Choosing the alternative by index keeps value and error apart even when T and E are
    // the same type.
    template <class U = T>
        requires(!std::same_as<std::remove_cvref_t<U>, expected> && !is_unexpected_v<std::remove_cvref_t<U>> &&
                 std::constructible_from<T, U &&>)
    expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class G>
    expected(const unexpected<G>& failure) : state_(std::in_place_index<1>, failure.error()) {}

    template <class G>
    expected(unexpected<G>&& failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // std::get checks the index, so reading the value of a failure, or the error of a success,
    // throws std::bad_variant_access.
    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    // On a temporary the value is moved out rather than copied, which also serves types that can
    // only be moved.
    template <class U>
    T value_or(U&& fallback) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

    // A failure equals no value, and the error is not looked at. The constraint keeps this
    // overload from taking another expected of the same type.
    template <class U>
        requires(!std::same_as<U, expected>)
    friend bool operator==(const expected& left, const U& right) {
        return left.has_value() && *left == right;
    }

private:
    std::variant<T, E> state_;
};

// Success is the absence of an error, so a default-constructed one, as from `return {};`, is a
// success.
template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    expected() = default;

    template <class G>
    expected(const unexpected<G>& failure) : error_(failure.error()) {}

    template <class G>
    expected(unexpected<G>&& failure) : error_(std::move(failure).error()) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void operator*() const {}

    // Dereferencing an empty optional is undefined, so callers must have seen has_value() return
    // false first.
    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

}  // namespace tolvex

#endif
