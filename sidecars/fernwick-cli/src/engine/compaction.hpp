#pragma once

#include "store/conversation_cache.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace fernwick {

// The stored conversation in the chat-completions form (the agent loop's converter).
nlohmann::json conversation_messages(const std::vector<StoredItem> &items, const std::string &directory);

namespace compaction {

// The message items a model call starts from: after the newest finished summary only that
// summary (behind a short question), the prompt of its turn, and what came after it.
std::vector<StoredItem> since_last_summary(std::vector<StoredItem> items);
// The model's context window in tokens; 0 when the provider does not say.
long long context_size(const nlohmann::json &model);
// Whether the newest step's token count leaves too little room in the model's context window.
// `items` are the newest messages, oldest first; a few of them are enough.
bool needs_compaction(const std::vector<nlohmann::json> &items, const nlohmann::json &model);

}  // namespace compaction
}  // namespace fernwick
