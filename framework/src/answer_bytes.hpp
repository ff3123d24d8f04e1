#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/json.hpp"

namespace framework::bridge {

// A byte block of an answer and where it stood, as a JSON pointer ("/ok/data").
struct AnswerBytes {
    std::string pointer;
    Json::binary_t bytes;
};

// Takes every byte block (a binary JSON value) out of `answer`, leaving null in its place, so the
// rest can be written as JSON text and the blocks handed over as they are.
std::vector<AnswerBytes> take_answer_bytes(Json &answer);

}  // namespace framework::bridge
