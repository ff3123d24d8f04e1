#include "routes/helpers.hpp"

namespace fernwick::routes {

Result<std::optional<bool>> query_flag(const Request &request, const std::string &name)
{
    auto value = request.query_value(name);
    if (!value)
        return std::optional<bool>{};
    if (*value == "true" || *value == "1")
        return std::optional<bool>{true};
    if (*value == "false" || *value == "0")
        return std::optional<bool>{false};
    return bad_request("Query `" + name + "` must be true or false");
}

Result<std::optional<std::size_t>> query_count(const Request &request, const std::string &name, std::size_t max)
{
    auto value = request.query_value(name);
    if (!value)
        return std::optional<std::size_t>{};
    if (value->empty() || value->size() > 9 || value->find_first_not_of("0123456789") != std::string::npos)
        return bad_request("Query `" + name + "` must be a whole number");
    return std::optional<std::size_t>{std::min<std::size_t>(std::stoul(*value), max)};
}

Result<std::optional<double>> query_number(const Request &request, const std::string &name)
{
    auto value = request.query_value(name);
    if (!value)
        return std::optional<double>{};
    try {
        std::size_t used = 0;
        const double number = std::stod(*value, &used);
        if (used != value->size())
            throw std::invalid_argument{"trailing"};
        return std::optional<double>{number};
    } catch (const std::exception &) {
        return bad_request("Query `" + name + "` must be a number");
    }
}

}  // namespace fernwick::routes
