#pragma once

#include <string>
#include <utility>
#include <variant>

namespace fernwick {

// An error as the HTTP edge reports it: a status, a machine name and the text a person reads.
struct ApiError {
    unsigned status{400};
    std::string name;
    std::string message;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value{std::move(value)} {}
    Result(ApiError error) : m_value{std::move(error)} {}

    explicit operator bool() const { return std::holds_alternative<T>(m_value); }
    T &operator*() { return std::get<T>(m_value); }
    const T &operator*() const { return std::get<T>(m_value); }
    T *operator->() { return &std::get<T>(m_value); }
    const T *operator->() const { return &std::get<T>(m_value); }
    const ApiError &error() const { return std::get<ApiError>(m_value); }

private:
    std::variant<T, ApiError> m_value;
};

struct Ok {};

inline ApiError bad_request(std::string message)
{
    return {400, "BadRequestError", std::move(message)};
}
inline ApiError not_found(std::string name, std::string message)
{
    return {404, std::move(name), std::move(message)};
}

}  // namespace fernwick
