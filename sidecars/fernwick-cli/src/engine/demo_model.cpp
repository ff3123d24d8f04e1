/*
 * Answers chat requests without a network model, either from a JSON script or by picking a tool
 * from words in the last message. LocalModel::reply() records the request and hands out the next
 * script entry through reply_from_json(), or without a script passes the request to demo_reply().
 * demo_reply() keeps no state, so a tool run takes two requests: one that is answered with a tool
 * call, and one whose last message is the tool's result. The script position and the recorded
 * requests are shared under m_mutex.
 */
#include "engine/demo_model.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace fernwick {
namespace {

// Goes byte by byte and keeps the length, so a position found in the lowered text also fits the
// original; word_after and demo_reply depend on that. The cast is needed because std::tolower is
// undefined for negative char values.
std::string lower(std::string text)
{
    for (auto &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string text_of(const nlohmann::json &content)
{
    if (content.is_string())
        return content.get<std::string>();
    std::string out;
    // Parts whose type is not `text` are left out, and each kept part ends with a newline. Content
    // that is neither a text nor a list gives an empty string.
    if (content.is_array())
        for (const auto &piece : content)
            if (piece.is_object() && piece.value("type", "") == "text")
                out += piece.value("text", "") + "\n";
    return out;
}

std::string strip_token(std::string token)
{
    // More signs are cut at the end than at the front, so `.env` keeps its dot. "`README.md`."
    // loses the full stop, then both backticks, and becomes "README.md".
    while (!token.empty() && std::string{"`'\".,:;!?()"}.find(token.back()) != std::string::npos)
        token.pop_back();
    while (!token.empty() && std::string{"`'\"("}.find(token.front()) != std::string::npos)
        token.erase(0, 1);
    return token;
}

// The word after `keyword` in the original text (same position as in the lowered one).
std::string word_after(const std::string &text, const std::string &lowered, const std::string &keyword)
{
    const auto at = lowered.find(keyword);
    if (at == std::string::npos)
        return {};
    std::istringstream rest{text.substr(at + keyword.size())};
    std::string word;
    while (rest >> word) {
        word = strip_token(word);
        const auto lw = lower(word);
        // Filler words are skipped, so "write to the file Notes.txt" gives "Notes.txt". The test
        // uses the lowered word, but the original spelling is returned. A token of punctuation
        // alone is empty by now and is skipped too.
        if (lw == "the" || lw == "file" || lw == "a" || lw == "to" || lw == "command" || lw.empty())
            continue;
        return word;
    }
    return {};
}

std::string backticked(const std::string &text)
{
    // The result is empty without a closing backtick and also when nothing stands between the two;
    // callers then search the text another way.
    const auto open = text.find('`');
    if (open == std::string::npos)
        return {};
    const auto close = text.find('`', open + 1);
    if (close == std::string::npos)
        return {};
    return text.substr(open + 1, close - open - 1);
}

bool has_word(const std::string &lowered, const std::string &word)
{
    std::size_t at = 0;
    // A match counts only when no letter or digit touches it, so "ask" is not found in "task".
    // `word` must not be empty, because the search moves on by its length.
    while ((at = lowered.find(word, at)) != std::string::npos) {
        const bool start = at == 0 || !std::isalnum(static_cast<unsigned char>(lowered[at - 1]));
        const bool end =
            at + word.size() >= lowered.size() || !std::isalnum(static_cast<unsigned char>(lowered[at + word.size()]));
        if (start && end)
            return true;
        at += word.size();
    }
    return false;
}

ModelReply tool(const std::string &name, nlohmann::json arguments, const std::string &why)
{
    ModelReply reply;
    reply.reasoning = "**" + why + "** The request asks for the " + name + " tool.";
    reply.tool_calls = nlohmann::json::array({{{"name", name}, {"arguments", std::move(arguments)}}});
    return reply;
}

}  // namespace

nlohmann::json reply_chunk(const std::string &model, const nlohmann::json &delta, const nlohmann::json &finish_reason)
{
    return {{"id", "chatcmpl-local"},
            {"object", "chat.completion.chunk"},
            {"model", model},
            {"choices", nlohmann::json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}}})}};
}

ModelReply reply_from_json(const nlohmann::json &entry)
{
    ModelReply reply;
    // Absent keys take the defaults given here, so an empty object yields an empty reply. An empty
    // `error` object gives status 500, the text "Model error" and a retry_after_ms of -1.
    reply.reasoning = entry.value("reasoning", "");
    reply.content = entry.value("content", "");
    if (entry.contains("tool_calls") && entry["tool_calls"].is_array())
        reply.tool_calls = entry["tool_calls"];
    if (entry.contains("error") && entry["error"].is_object()) {
        reply.error_status = entry["error"].value("status", 500);
        reply.error_message = entry["error"].value("message", "Model error");
        reply.error_code = entry["error"].value("code", "");
        reply.retry_after_ms = entry["error"].value("retry_after_ms", -1);
    }
    if (entry.contains("usage") && entry["usage"].is_object())
        reply.usage = entry["usage"];
    reply.delay_ms = entry.value("delay_ms", 0);
    // value() returns the type of its default, so the cast makes this a std::size_t and not an
    // int.
    reply.chunk = entry.value("chunk", static_cast<std::size_t>(12));
    reply.drop = entry.value("drop", false);
    return reply;
}

Result<std::shared_ptr<LocalModel>> LocalModel::from_script(const std::filesystem::path &file)
{
    std::ifstream in{file};
    if (!in)
        return ApiError{400, "ScriptError", "Could not read the script " + file.string()};
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON gives a discarded value. It is not an object, so the
    // check below reports it like a script of the wrong shape.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_object() || !parsed.contains("replies") || !parsed["replies"].is_array())
        return ApiError{400, "ScriptError", "The script must be a JSON object with a \"replies\" list"};
    auto model = std::make_shared<LocalModel>();
    model->m_script = parsed["replies"];
    return model;
}

std::shared_ptr<LocalModel> LocalModel::demo()
{
    // Without a script set, reply() hands each request to demo_reply().
    return std::make_shared<LocalModel>();
}

ModelReply LocalModel::reply(const nlohmann::json &request)
{
    std::lock_guard lock{m_mutex};
    constexpr std::size_t kept_requests = 200;
    // Returns before the request is recorded, so requests() lists only what a scripted model was
    // asked.
    if (!m_script)
        return demo_reply(request);
    m_requests.push_back(request);
    // The oldest request goes first: the 201st pushes out the first.
    if (m_requests.size() > kept_requests)
        m_requests.erase(m_requests.begin());
    if (m_next >= m_script->size()) {
        ModelReply reply;
        reply.content = "(The script has no more replies.)";
        return reply;
    }
    // An entry with "repeat": n answers n requests in a row.
    const auto &entry = (*m_script)[m_next];
    // The lower bound of 1 makes "repeat": 0 act like 1, so each entry answers at least once.
    const std::size_t repeat =
        entry.is_object() ? std::max<std::size_t>(1, entry.value("repeat", static_cast<std::size_t>(1))) : 1;
    auto reply = reply_from_json(entry);
    // With "repeat": 3 the counter goes 1, 2, 3; the third answer resets it and moves on to the
    // next entry.
    if (++m_repeated >= repeat) {
        m_repeated = 0;
        ++m_next;
    }
    return reply;
}

nlohmann::json LocalModel::requests()
{
    std::lock_guard lock{m_mutex};
    return m_requests;
}

ModelReply demo_reply(const nlohmann::json &request)
{
    const auto messages = request.value("messages", nlohmann::json::array());
    if (messages.empty())
        return ModelReply{.content = "Hello! Ask me something."};
    const auto &last = messages.back();

    // Tested before the keywords, so a tool result is answered in plain text and does not start
    // another tool call.
    if (last.value("role", "") == "tool") {
        std::string tool_name = "tool";
        // Searches from the newest message back, because the tool message is not asked for its
        // name; the name comes from the first call of the latest assistant message that has calls.
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->value("role", "") == "assistant" && it->contains("tool_calls")) {
                tool_name = (*it)["tool_calls"][0]["function"].value("name", "tool");
                break;
            }
        std::string output = text_of(last.value("content", nlohmann::json("")));
        std::istringstream lines{output};
        std::string line, shown;
        int count = 0;
        // Caps the quoted output at 40 lines. Only the general answer below uses `shown`; the
        // others use `output`.
        while (std::getline(lines, line) && count < 40) {
            shown += line + "\n";
            ++count;
        }
        ModelReply reply;
        // rfind with position 0 tests only the start of the text. This comes before the branches
        // by tool name, so a failed write is not reported as done.
        if (output.rfind("Error:", 0) == 0)
            reply.content = "The `" + tool_name + "` tool did not succeed:\n\n> " + output.substr(0, 300) +
                            "\n\nTell me how you would like to go on.";
        else if (tool_name == "question")
            reply.content = "Thanks for answering.\n\n" + output;
        else if (tool_name == "write" || tool_name == "edit")
            reply.content = "Done: the file is written. " + output;
        else
            reply.content = "Here is what the `" + tool_name + "` tool returned:\n\n```\n" + shown + "```\n";
        return reply;
    }

    const std::string text = text_of(last.value("content", nlohmann::json("")));
    const std::string lowered = lower(text);
    // The first matching keyword wins, so "ask me before you run it" asks a question and runs
    // nothing.
    if (has_word(lowered, "ask"))
        return tool("question",
                    {{"questions",
                      {{{"header", "Choice"},
                        {"question", "Which option do you prefer?"},
                        {"options",
                         {{{"label", "Option A"}, {"description", "The first choice"}},
                          {{"label", "Option B"}, {"description", "The second choice"}}}}}}}},
                    "Asking");
    if (has_word(lowered, "run")) {
        auto command = backticked(text);
        if (command.empty()) {
            const auto at = lowered.find("run");
            // "Run: ls -la" leaves ": ls -la" after the keyword, and cutting the leading colon and
            // space gives "ls -la". With only spaces or colons left the command ends up empty, and
            // the later keywords get their turn.
            command = text.substr(at + 3);
            command.erase(0, command.find_first_not_of(" :"));
            while (!command.empty() && (command.back() == '\n' || command.back() == ' '))
                command.pop_back();
        }
        if (!command.empty())
            return tool("bash", {{"command", command}, {"description", "Runs the requested command"}}, "Running");
    }
    if (has_word(lowered, "write") || has_word(lowered, "create")) {
        auto file = word_after(text, lowered, has_word(lowered, "write") ? "write" : "create");
        if (!file.empty()) {
            std::string content = "Hello from Velmor!\n";
            // "write notes.txt: some text" writes "some text" and a newline to notes.txt. Without
            // a colon, or with nothing after it, the greeting stays as the content.
            if (const auto colon = text.find(':'); colon != std::string::npos && colon + 1 < text.size()) {
                content = text.substr(colon + 1);
                content.erase(0, content.find_first_not_of(' '));
                if (content.empty() || content.back() != '\n')
                    content += "\n";
            }
            return tool("write", {{"filePath", file}, {"content", content}}, "Writing");
        }
    }
    if (has_word(lowered, "read") || has_word(lowered, "open") || has_word(lowered, "show")) {
        auto file = backticked(text);
        if (file.empty())
            file = word_after(text, lowered,
                              has_word(lowered, "read")   ? "read"
                              : has_word(lowered, "open") ? "open"
                                                          : "show");
        // Only a name with a dot is taken as a file. "show me the files" yields "me" here, so it
        // falls through to the listing below.
        if (!file.empty() && file.find('.') != std::string::npos)
            return tool("read", {{"filePath", file}}, "Reading");
    }
    if (has_word(lowered, "list") || has_word(lowered, "files") || has_word(lowered, "ls"))
        return tool("list", {{"path", "."}}, "Listing");

    ModelReply reply;
    std::string quoted;
    std::istringstream lines{text};
    std::string line;
    // Each line gets its own mark, so a message of several lines stays one Markdown quote.
    while (std::getline(lines, line))
        quoted += "> " + line + "\n";
    reply.content =
        "## Velmor offline demo\n\nYou wrote:\n\n" + quoted +
        "\nI am the built-in demo model that runs without a network connection, so I cannot reason about this "
        "the way a full model would. I can use the agent's tools for you:\n\n"
        "- **list** the project's files\n- **read** a file, for example `read README.md`\n"
        "- **run** a command, for example ``run `ls -la` ``\n- **write** a file, for example `write notes.txt: some "
        "text`\n"
        "- **ask** you a question\n\nFor real answers, connect a model provider: open the model list under the prompt "
        "and choose **Connect provider** (+).";
    return reply;
}

}  // namespace fernwick
