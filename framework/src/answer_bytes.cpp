/*
 * Walks a JSON answer depth first and moves its binary values into a list, each with the pointer
 * to where it stood.
 */
#include "answer_bytes.hpp"

namespace framework::bridge {
namespace {

// "~" and "/" inside a name are escaped as a JSON pointer requires.
std::string pointer_token(const std::string &name)
{
    std::string token;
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

void take(Json &value, std::string &pointer, std::vector<AnswerBytes> &found)
{
    if (value.is_binary()) {
        // The pointer is copied because the walk goes on changing it, while the bytes are moved.
        found.push_back({pointer, std::move(value.get_binary())});
        value = nullptr;
        return;
    }
    auto descend = [&](Json &child, const std::string &token) {
        // One string serves the whole walk: each step appends "/" and its token and cuts back to
        // the old length afterwards.
        auto length = pointer.size();
        pointer += '/';
        pointer += token;
        take(child, pointer, found);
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

}  // namespace

std::vector<AnswerBytes> take_answer_bytes(Json &answer)
{
    std::vector<AnswerBytes> found;
    std::string pointer;
    // An answer that is itself binary gets the empty pointer.
    take(answer, pointer, found);
    return found;
}

}  // namespace framework::bridge
