#pragma once

// Errors are values: an operation answers its result or its error, by default
// a text written for the user. Nothing is thrown across a module boundary.

#include <cassert>
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velm {

// The failure side of a result with a text error: the user-facing text, passed
// up unchanged. (A text error is made through fail(), so that a Result of a
// string can still take its value implicitly.)
struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

// A value of T, or an error of E.
template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    // A value of another built-in type would reach T through a built-in
    // conversion: a text meant as a failure would become `true`, a size would
    // be narrowed. Such a value must be converted where it is written.
    template <class U>
    requires(std::is_scalar_v<U> && !std::same_as<U, T>) Result(U)
    = delete;
    Result(Failure failure) requires std::same_as<E, std::string>
        : data_(std::in_place_index<1>, std::move(failure.text)) {}
    Result(E error) requires(!std::same_as<E, std::string>) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(data_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const {
        assert(!ok());
        return std::get<1>(data_);
    }

private:
    std::variant<T, E> data_;
};

// Success that carries nothing, or an error of E.
template <class E = std::string>
class [[nodiscard]] BasicStatus {
public:
    BasicStatus() = default;
    BasicStatus(Failure failure) requires std::same_as<E, std::string> : error_(std::move(failure.text)),
                                                                         failed_(true) {}
    BasicStatus(E error) requires(!std::same_as<E, std::string>) : error_(std::move(error)), failed_(true) {}

    static BasicStatus success() { return BasicStatus(); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const {
        assert(failed_);
        return error_;
    }

private:
    E error_{};
    bool failed_ = false;
};

using Status = BasicStatus<>;

// The error of a failed result, in the form that converts to any result or
// status of the same error type: `if (!x) return failure_of(x);`.
template <class R>
auto failure_of(const R& failed) {
    if constexpr (std::same_as<std::decay_t<decltype(failed.error())>, std::string>) return fail(failed.error());
    else return failed.error();
}

}  // namespace velm
