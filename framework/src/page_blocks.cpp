/*
 * Splits long texts and byte arrays from a JSON tree and puts them back, walking the tree in
 * place. For an answer, `take_answer_blocks` moves the blocks out and `page_json_text` can then
 * write what remains; for a call, `put_call_blocks` swaps the page's marks for blocks. Key-ordered
 * values are binary values that hold JSON text, so the taking walk passes them by and the writer
 * expands them.
 */
#include "page_blocks.hpp"

#include <cstdint>
#include <cstring>

namespace framework::bridge {
namespace {

// "~" and "/" inside a name are escaped as a JSON pointer requires.
std::string pointer_token(const std::string &name)
{
    std::string token;
    // One pass, so the "~" that an escape brings in is not escaped again: "a/b~c" becomes
    // "a~1b~0c".
    for (char c : name) {
        if (c == '~')
            token += "~0";
        else if (c == '/')
            token += "~1";
        else
            token += c;
    }
    return token;
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing past U+10FFFF. A text that is not stays in the JSON, whose writer replaces what is wrong.
bool is_utf8(std::string_view text)
{
    const auto *at = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = at + text.size();
    while (at < end) {
        // Runs of ASCII, most of a page's texts and all of its HTML's markup, eight bytes at a time.
        std::uint64_t word = 0;
        // The mask tests the top bit of all eight bytes, so byte order does not matter; `memcpy`
        // reads the word at any alignment.
        while (end - at >= 8 && (std::memcpy(&word, at, 8), (word & 0x8080808080808080ULL) == 0))
            at += 8;
        if (at == end)
            break;
        unsigned char lead = *at;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = 0;
        // The range allowed for the second byte. Some leads narrow it: ED A0 80 would be the
        // surrogate U+D800, so after ED the second byte ends at 9F.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length is checked first, so a sequence cut off at the end is refused before `at[1]`
        // is read.
        if (static_cast<std::size_t>(end - at) < length || at[1] < low || at[1] > high)
            return false;
        for (std::size_t i = 2; i < length; ++i) {
            if (at[i] < 0x80 || at[i] > 0xBF)
                return false;
        }
        at += length;
    }
    return true;
}

void take(Json &value, std::string &pointer, std::size_t min_text, std::vector<AnswerBlock> &found)
{
    // These values are binary too, so this test must come before `is_binary`, or they would leave
    // as byte blocks.
    if (is_key_ordered(value))
        return;
    if (value.is_binary()) {
        found.push_back({pointer, std::move(value.get_binary())});
        value = nullptr;
        return;
    }
    if (value.is_string()) {
        auto &text = value.get_ref<std::string &>();
        // The size goes first: with the default `min_text`, the largest `size_t`, texts stay
        // without being scanned.
        if (text.size() >= min_text && is_utf8(text)) {
            found.push_back({pointer, std::move(text)});
            value = nullptr;
        }
        return;
    }
    auto descend = [&](Json &child, const std::string &token) {
        // One buffer serves the whole walk: "/ok" grows to "/ok/data" for the child and is cut
        // back for its sibling.
        auto length = pointer.size();
        pointer += '/';
        pointer += token;
        take(child, pointer, min_text, found);
        pointer.resize(length);
    };
    if (value.is_object()) {
        for (auto entry = value.begin(); entry != value.end(); ++entry)
            descend(entry.value(), pointer_token(entry.key()));
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            descend(value[i], std::to_string(i));
    }
}

void put(Json &value, std::string_view mark, std::vector<BlockContent> &blocks, std::vector<bool> &used)
{
    if (value.is_object()) {
        // Only an object with the mark as its sole member is a place for a block; with more
        // members it is the page's own value, and its children are walked.
        if (value.size() == 1) {
            auto only = value.begin();
            if (only.key() == mark && only->is_number_unsigned()) {
                auto index = only->get<std::size_t>();
                // A block is moved out when placed, so a second mark with the same index would get
                // an emptied one; `used` leaves that mark as it stands.
                if (index < blocks.size() && !used[index]) {
                    used[index] = true;
                    if (auto *text = std::get_if<std::string>(&blocks[index]))
                        value = std::move(*text);
                    else
                        value = Json::binary(std::move(std::get<Json::binary_t>(blocks[index])));
                }
                return;
            }
        }
        for (auto &child : value)
            put(child, mark, blocks, used);
    } else if (value.is_array()) {
        for (auto &child : value)
            put(child, mark, blocks, used);
    }
}

bool holds_key_ordered(const Json &value)
{
    if (is_key_ordered(value))
        return true;
    if (!value.is_structured())
        return false;
    for (const auto &child : value) {
        if (holds_key_ordered(child))
            return true;
    }
    return false;
}

std::string dump(const Json &value, bool ascii)
{
    // The library's default handler throws on invalid UTF-8; `replace` writes U+FFFD instead.
    return value.dump(-1, ' ', ascii, Json::error_handler_t::replace);
}

void write_page_json(const Json &value, bool ascii, std::string &out)
{
    if (is_key_ordered(value)) {
        const auto &bytes = value.get_binary();
        // The bytes are JSON text; `OrderedJson` keeps the members in the order they were written.
        out += OrderedJson::parse(bytes.begin(), bytes.end()).dump(-1, ' ', ascii, OrderedJson::error_handler_t::replace);
    } else if (value.is_object()) {
        out += '{';
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
            if (entry != value.begin())
                out += ',';
            // The key goes through `dump` as a string value, so it gets the same quoting, escaping
            // and ASCII rule as any text.
            out += dump(Json(entry.key()), ascii);
            out += ':';
            write_page_json(entry.value(), ascii, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0)
                out += ',';
            write_page_json(value[i], ascii, out);
        }
        out += ']';
    } else {
        out += dump(value, ascii);
    }
}

}  // namespace

std::string page_json_text(const Json &value, bool ascii)
{
    // The hand-written walk is needed only for key-ordered values, which the library's own `dump`
    // would write as an object of byte numbers.
    if (!holds_key_ordered(value))
        return dump(value, ascii);
    std::string out;
    write_page_json(value, ascii, out);
    return out;
}

std::vector<AnswerBlock> take_answer_blocks(Json &answer, std::size_t min_text)
{
    std::vector<AnswerBlock> found;
    // The empty pointer names the whole document, so an answer that is itself a block is reported
    // with "".
    std::string pointer;
    take(answer, pointer, min_text, found);
    return found;
}

void put_call_blocks(Json &message, std::string_view mark, std::vector<BlockContent> &blocks)
{
    if (blocks.empty() || mark.empty())
        return;
    // One flag for each block, shared by the whole walk, so an index counts as used wherever in
    // the message it was met first.
    std::vector<bool> used(blocks.size(), false);
    put(message, mark, blocks, used);
}

}  // namespace framework::bridge
