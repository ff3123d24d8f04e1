/*
 * Carries either a value or an error out of a call that can fail. A function returns a plain value
 * or make_error(...), and the implicit constructors wrap it; the caller tests has_value() before
 * reading either side. The void form holds no value, so a bare `return {};` means success.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace framework {

enum class ErrorCode { InvalidArgument, NotFound, Denied, Io, Timeout, Unavailable, Internal };

struct Error {
    ErrorCode code{ErrorCode::Internal};
    std::string message;  // the exact text a person may read
};

// A small [[nodiscard]] expected-style type; becomes std::expected once we build as C++23.
template <typename T, typename E>
class [[nodiscard]] Expected {
public:
    Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Throws std::bad_variant_access on a failed result, as do `*` and `->`; error() throws
    // likewise on a successful one.
    T &value() & { return std::get<0>(m_state); }
    const T &value() const & { return std::get<0>(m_state); }
    // Moves the value out, so a move-only T such as a unique_ptr can be taken with
    // `*std::move(result)`.
    T &&value() && { return std::get<0>(std::move(m_state)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const E &error() const & { return std::get<1>(m_state); }
    E &&error() && { return std::get<1>(std::move(m_state)); }

    // Copies the held value, so T must be copyable here.
    template <typename U>
    T value_or(U &&fallback) const & { return has_value() ? value() : static_cast<T>(std::forward<U>(fallback)); }

private:
    std::variant<T, E> m_state;
};

template <typename E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    Expected(E error) : m_error(std::move(error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    // Does not throw on success: it gives the default E, which for Error is code Internal with an
    // empty message.
    const E &error() const & { return m_error; }
    E &&error() && { return std::move(m_error); }

private:
    E m_error{};
    bool m_failed{false};
};

template <typename T = void>
using Result = Expected<T, Error>;

inline Error make_error(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

}  // namespace framework
