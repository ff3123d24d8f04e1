#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace online_services {

struct SkillFields {
    std::string name;
    std::string description;
    std::string scenario;
    std::string submitter;
    std::vector<std::string> tags;
};

// The records service's filter expressions: `field OP "text"` with OP one of ~ !~ = !=, joined by && and
// ||, grouped with parentheses. It is evaluated in this program; nothing of it reaches SQL.
class SkillFilter {
public:
    // An empty text matches every record. The error is the reason, for the log.
    static std::variant<SkillFilter, std::string> parse(std::string_view text);
    bool matches(const SkillFields &fields) const;

    struct Node;

private:
    std::shared_ptr<const Node> m_root;
};

}  // namespace online_services
