#pragma once

#include "engine/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fernwick {

// A regular expression for the search tools, matched line by line. Matching has bounded cost:
// PCRE2 keeps its backtracking on the heap, within a match and a depth limit, and only the
// first `max_line` bytes of a line are searched. A line that hits a limit counts as no match.
class SearchPattern {
public:
    static constexpr std::size_t max_line = 16 * 1024;

    struct Match {
        std::size_t start;
        std::size_t end;
    };

    // The error names the position of the fault in the pattern.
    static Result<SearchPattern> compile(const std::string &pattern);

    std::optional<Match> find(std::string_view line) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> m_compiled;
};

// How long one search (a request, a tool call) may go on before it answers with what it found so
// far: 10 s, or FERNWICK_SEARCH_BUDGET_MS. A Stop of the turn ends it too.
class SearchBudget {
public:
    explicit SearchBudget(const std::atomic<bool> *abort = nullptr);
    // True once the time is used up or the search was stopped; it stays spent.
    bool spent();

private:
    std::chrono::steady_clock::time_point m_deadline;
    const std::atomic<bool> *m_abort;
    bool m_spent{false};
};

}  // namespace fernwick
