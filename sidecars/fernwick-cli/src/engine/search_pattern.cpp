/*
 * Runs regular expressions over single lines at bounded cost, and keeps a separate time budget for
 * a whole search. compile builds the code and its match context once and hands both over through a
 * shared pointer, so copies of a pattern share one compiled form. find only reads that form and
 * returns byte offsets into the line. find does not look at the budget, so a search loop has to
 * ask spent() itself between lines.
 */
#include "engine/search_pattern.hpp"

#include "engine/env_number.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>

namespace fernwick {
namespace {

constexpr std::uint32_t match_limit = 1'000'000;
constexpr std::uint32_t depth_limit = 10'000;
// PCRE2 takes this limit in KiB, so 64 * 1024 means 64 MiB for one match.
constexpr std::size_t heap_limit_kib = 64 * 1024;

constexpr long default_budget_ms = 10'000;

std::chrono::milliseconds budget()
{
    return std::chrono::milliseconds(positive_env_number("FERNWICK_SEARCH_BUDGET_MS", default_budget_ms));
}

}  // namespace

SearchBudget::SearchBudget(const std::atomic<bool> *abort)
    : m_deadline{std::chrono::steady_clock::now() + budget()}, m_abort{abort}
{}

bool SearchBudget::spent()
{
    // Once m_spent is set, neither the flag nor the clock is read again, so clearing the abort
    // flag later does not revive the search.
    m_spent = m_spent || (m_abort && m_abort->load()) || std::chrono::steady_clock::now() >= m_deadline;
    return m_spent;
}

struct SearchPattern::Compiled {
    pcre2_code *code{nullptr};
    pcre2_match_context *context{nullptr};
    // Also runs when compile returns early with one or both pointers still null, which the PCRE2
    // free functions accept.
    ~Compiled()
    {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Result<SearchPattern> SearchPattern::compile(const std::string &pattern)
{
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    auto compiled = std::make_shared<Compiled>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset, nullptr);
    if (!compiled->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        return ApiError{400, "InvalidPatternError",
                        "Invalid regular expression at offset " + std::to_string(error_offset) + ": " +
                            reinterpret_cast<const char *>(message)};
    }
    compiled->context = pcre2_match_context_create(nullptr);
    if (!compiled->context)
        return ApiError{500, "InvalidPatternError", "Out of memory"};
    pcre2_set_match_limit(compiled->context, match_limit);
    pcre2_set_depth_limit(compiled->context, depth_limit);
    pcre2_set_heap_limit(compiled->context, heap_limit_kib);
    SearchPattern out;
    out.m_compiled = std::move(compiled);
    return out;
}

std::optional<SearchPattern::Match> SearchPattern::find(std::string_view line) const
{
    // The cut may split a multi-byte character; PCRE2_MATCH_INVALID_UTF, set in compile, keeps
    // such a line searchable.
    if (line.size() > max_line)
        line = line.substr(0, max_line);
    // Match data per call: one pattern may be used from several threads.
    pcre2_match_data *data = pcre2_match_data_create_from_pattern(m_compiled->code, nullptr);
    if (!data)
        return std::nullopt;
    const int result = pcre2_match(m_compiled->code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, data,
                                   m_compiled->context);
    std::optional<Match> out;
    if (result >= 0) {
        const PCRE2_SIZE *vector = pcre2_get_ovector_pointer(data);
        // A \K inside a lookahead can put the start after the end. Offsets 5 and 3 become the
        // empty match 5 to 5, so end - start never wraps around.
        out = Match{vector[0], vector[1] < vector[0] ? vector[0] : vector[1]};
    }
    pcre2_match_data_free(data);
    return out;
}

}  // namespace fernwick
