/*
 * Parses a filter text such as name ~ "chart" && tags = "official" into a tree and tests skill
 * records against it. SkillFilter::parse runs a recursive descent parser whose levels set the
 * precedence: expression handles ||, conjunction handles && and primary handles comparisons and
 * parentheses. Syntax errors travel as a null node plus a stored reason, and parse returns that
 * reason as text. Afterwards matches walks the finished tree with evaluate.
 */
#include "skill_filter.hpp"

#include "text.hpp"

#include <algorithm>

namespace online_services {

// And and Or nodes have both children and empty texts; Compare nodes have no children and use
// field, op and value. The brace initialisers in the parser rely on this member order.
struct SkillFilter::Node {
    enum class Kind { And, Or, Compare } kind;
    std::shared_ptr<const Node> left, right;
    std::string field;
    std::string op;
    std::string value;
};

namespace {

using NodePtr = std::shared_ptr<const SkillFilter::Node>;
// Bounds the recursion through parentheses: 32 nested pairs parse, a 33rd is refused.
constexpr std::size_t max_depth = 32;
// A name added here also needs its own branch in evaluate, where a name not listed is read as
// submitter.
const std::vector<std::string> fields{"name", "description", "scenario", "submitter", "tags"};

class Parser {
public:
    explicit Parser(std::string_view text) : m_text{text} {}

    std::variant<NodePtr, std::string> run()
    {
        auto node = expression(0);
        if (!node)
            return m_error;
        // Text left after a complete expression is an error: name = "a" name stops at offset 11,
        // counted in bytes from 0.
        skip_blanks();
        if (m_at != m_text.size())
            return "unexpected text at " + std::to_string(m_at);
        return node;
    }

private:
    NodePtr expression(std::size_t depth)
    {
        if (depth > max_depth)
            return fail("too deeply nested");
        auto left = conjunction(depth);
        // A null left side ends the loop, so a failed operand is passed up at once. Each new node
        // takes the old one as its left child, which groups a || b || c as (a || b) || c.
        while (left && take("||")) {
            auto right = conjunction(depth);
            if (!right)
                return nullptr;
            left = std::make_shared<SkillFilter::Node>(SkillFilter::Node{SkillFilter::Node::Kind::Or, left, right, {}, {}, {}});
        }
        return left;
    }

    // Sits below expression, so && binds tighter: a || b && c becomes a || (b && c). Depth is
    // passed on unchanged because only parentheses add to it.
    NodePtr conjunction(std::size_t depth)
    {
        auto left = primary(depth);
        while (left && take("&&")) {
            auto right = primary(depth);
            if (!right)
                return nullptr;
            left = std::make_shared<SkillFilter::Node>(SkillFilter::Node{SkillFilter::Node::Kind::And, left, right, {}, {}, {}});
        }
        return left;
    }

    NodePtr primary(std::size_t depth)
    {
        if (take("(")) {
            auto inner = expression(depth + 1);
            if (!inner)
                return nullptr;
            if (!take(")"))
                return fail("missing )");
            return inner;
        }
        skip_blanks();
        const auto start = m_at;
        // The cast matters because isalnum is undefined for negative char values, which bytes of
        // UTF-8 text can be.
        while (m_at < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_'))
            ++m_at;
        std::string field{m_text.substr(start, m_at - start)};
        if (std::find(fields.begin(), fields.end(), field) == fields.end())
            return fail(field.empty() ? "expected a field" : "unknown field " + field);
        std::string op;
        // No candidate is the beginning of another, so their order does not affect the result.
        for (const char *candidate : {"!~", "!=", "~", "="})
            if (take(candidate)) {
                op = candidate;
                break;
            }
        if (op.empty())
            return fail("expected ~, !~, = or != after " + field);
        auto value = quoted();
        // quoted has already recorded the reason, so the null is simply passed on.
        if (!value)
            return nullptr;
        return std::make_shared<SkillFilter::Node>(SkillFilter::Node{SkillFilter::Node::Kind::Compare, nullptr, nullptr, field, op, *value});
    }

    std::optional<std::string> quoted()
    {
        skip_blanks();
        if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\'')) {
            fail("expected a quoted text");
            return std::nullopt;
        }
        const char quote = m_text[m_at++];
        std::string value;
        while (m_at < m_text.size()) {
            char c = m_text[m_at++];
            // A backslash takes the next character literally, so \" gives a quote and \n gives the
            // letter n, not a line break.
            if (c == '\\' && m_at < m_text.size()) {
                value.push_back(m_text[m_at++]);
            } else if (c == quote) {
                return value;
            } else {
                value.push_back(c);
            }
        }
        fail("unterminated text");
        return std::nullopt;
    }

    // Consumes the token only on a match, but skips blanks either way. m_at never passes the end
    // of the text, so substr cannot throw.
    bool take(std::string_view token)
    {
        skip_blanks();
        if (m_text.substr(m_at, token.size()) != token)
            return false;
        m_at += token.size();
        return true;
    }

    void skip_blanks()
    {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }

    // Returns null so that callers can record a reason and give up in one statement; the first
    // reason is kept.
    NodePtr fail(std::string reason)
    {
        if (m_error.empty())
            m_error = std::move(reason);
        return nullptr;
    }

    std::string_view m_text;
    std::size_t m_at{0};
    std::string m_error;
};

// The ~ forms ignore case, while = and != compare exactly. The last line serves !=.
bool compare_text(const std::string &value, const std::string &op, const std::string &wanted)
{
    if (op == "~")
        return contains_ignoring_case(value, wanted);
    if (op == "!~")
        return !contains_ignoring_case(value, wanted);
    if (op == "=")
        return value == wanted;
    return value != wanted;
}

bool evaluate(const SkillFilter::Node &node, const SkillFields &record)
{
    using Kind = SkillFilter::Node::Kind;
    if (node.kind == Kind::And)
        return evaluate(*node.left, record) && evaluate(*node.right, record);
    if (node.kind == Kind::Or)
        return evaluate(*node.left, record) || evaluate(*node.right, record);
    if (node.field == "tags") {
        // A list matches ~ and = when some tag does; !~ and != when no tag matches the positive form.
        const bool negative = node.op[0] == '!';
        // Negation applies to the whole list, not to each tag: with tags official and draft, !=
        // "official" looks for = "official", finds it and gives false. An empty list fails ~ and =
        // but passes !~ and !=.
        const std::string positive = negative ? node.op.substr(1) : node.op;
        const bool any = std::any_of(record.tags.begin(), record.tags.end(),
                                     [&](const std::string &tag) { return compare_text(tag, positive, node.value); });
        return negative ? !any : any;
    }
    const std::string &value = node.field == "name"          ? record.name
                               : node.field == "description" ? record.description
                               : node.field == "scenario"    ? record.scenario
                                                             : record.submitter;
    return compare_text(value, node.op, node.value);
}

}  // namespace

std::variant<SkillFilter, std::string> SkillFilter::parse(std::string_view text)
{
    SkillFilter filter;
    // Blank text is no error: the filter keeps no root, and matches then accepts every record.
    if (trim(text).empty())
        return filter;
    auto parsed = Parser{text}.run();
    if (auto *error = std::get_if<std::string>(&parsed))
        return *error;
    filter.m_root = std::get<NodePtr>(parsed);
    return filter;
}

bool SkillFilter::matches(const SkillFields &fields) const { return !m_root || evaluate(*m_root, fields); }

}  // namespace online_services
