#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/json.hpp"

// Large texts and byte arrays cross between the page and the shell beside a call's JSON, not inside
// it: the JSON keeps a place for each block, and the block travels as it is (UTF-8 or bytes), so a
// text of megabytes is neither escaped nor parsed on the way.
namespace framework::bridge {

// Texts shorter than this stay inside the JSON: a block costs more than escaping a short text.
inline constexpr std::size_t min_text_block = 1024;

// A text (UTF-8) or bytes.
using BlockContent = std::variant<std::string, Json::binary_t>;

// A block of an answer and where it stood, as a JSON pointer ("/ok/data").
struct AnswerBlock {
    std::string pointer;
    BlockContent content;
};

// Takes every byte block (a binary JSON value, except a value carried with `keep_key_order`) out of `answer`, and every string of at least
// `min_text` bytes that is valid UTF-8, leaving null in its place, so the rest can be written as
// JSON text and the blocks handed over as they are. Object members come in key order, array items
// by index.
std::vector<AnswerBlock> take_answer_blocks(Json &answer,
                                            std::size_t min_text = std::numeric_limits<std::size_t>::max());

// The JSON text of `value` for the page, compact, with invalid UTF-8 replaced (and only ASCII when
// `ascii`): values carried with `keep_key_order` are written in their own key order, not sorted.
std::string page_json_text(const Json &value, bool ascii);

// Puts the blocks of a page call back into its message: the page leaves `{"<mark>": n}` where block
// n stood (the mark is the page's own random text). An index that names no block is left as it is.
void put_call_blocks(Json &message, std::string_view mark, std::vector<BlockContent> &blocks);

}  // namespace framework::bridge
