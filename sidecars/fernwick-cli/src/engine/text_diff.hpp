#pragma once

#include <string>

namespace fernwick::text_diff {

struct Counts {
    int additions{0};
    int deletions{0};
};

// Lines added and removed between two texts (longest common subsequence of lines; large
// middles fall back to counting every differing line).
Counts count(const std::string &before, const std::string &after);

}  // namespace fernwick::text_diff
