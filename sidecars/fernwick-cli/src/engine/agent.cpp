// The agent loop: prompt in, model calls and tool runs out, every step stored and published.
#include "engine/chat_client.hpp"
#include "engine/clock.hpp"
#include "engine/compaction.hpp"
#include "engine/file_url.hpp"
#include "engine/ids.hpp"
#include "engine/mcp.hpp"
#include "engine/model_call.hpp"
#include "engine/paths.hpp"
#include "engine/sessions.hpp"
#include "engine/tool_arguments.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fernwick {
namespace fs = std::filesystem;

namespace {

constexpr int max_steps = 50;

ApiError session_missing(const std::string &id)
{
    return not_found("NotFoundError", "Session not found: " + id);
}

// The checks a prompt's parts get before a turn is queued, so a bad one is answered at once.
Result<Ok> check_parts(const nlohmann::json &parts)
{
    if (!parts.is_array())
        return bad_request("Field `parts` must be a list");
    for (const auto &given : parts) {
        if (!given.is_object() || !given.contains("type") || !given["type"].is_string())
            return bad_request("Each part needs a `type`");
        const std::string type = given["type"];
        if (type != "text" && type != "file" && type != "agent" && type != "subtask")
            return bad_request("Unknown part type: " + type);
        if (type == "text" && (!given.contains("text") || !given["text"].is_string()))
            return bad_request("A text part needs a `text` string");
        if (type == "file" && (!given.contains("url") || !given["url"].is_string() || !given.contains("mime") ||
                               !given["mime"].is_string()))
            return bad_request("A file part needs `url` and `mime` strings");
        if (type == "agent" && (!given.contains("name") || !given["name"].is_string()))
            return bad_request("An agent part needs a `name` string");
        if (given.contains("id") && !given["id"].is_null() && !given["id"].is_string())
            return bad_request("A part's `id` must be a string");
    }
    return Ok{};
}
// Streamed text is stored and then published in batches: what a client has seen is always kept.
constexpr auto flush_interval = std::chrono::milliseconds(40);
// A growing text goes out as deltas; the whole part again only when it grew this many times over.
constexpr std::size_t snapshot_growth = 8;
constexpr std::size_t first_snapshot_bytes = 64 * 1024;
constexpr std::size_t max_attached_file = 256 * 1024;
// About 100,000 tokens of conversation: past this the user hears once about a model of unknown window.
constexpr std::size_t long_history_bytes = 400 * 1024;

// The text a conversation carries (contents and tool arguments), a cheap measure of its length.
std::size_t text_bytes(const nlohmann::json &value)
{
    if (value.is_string())
        return value.get_ref<const std::string &>().size();
    std::size_t total = 0;
    if (value.is_structured())
        for (const auto &item : value)
            total += text_bytes(item);
    return total;
}

std::optional<std::string> read_limited(const fs::path &file, std::size_t limit)
{
    std::ifstream in{file, std::ios::binary};
    if (!in)
        return std::nullopt;
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string system_prompt(const records::SessionInfo &session, const std::string &worktree,
                          const std::optional<std::string> &extra)
{
    std::string prompt =
        "You are Fernwick, a coding and research agent working inside the user's project folder on their computer.\n"
        "Use the tools to look at files before you change them, keep changes small and explain what you did in "
        "Markdown.\n"
        "Ask with the question tool when a choice is the user's to make.\n\n"
        "<env>\n  Working directory: " +
        session.directory + "\n  Project root: " + worktree +
        "\n  Platform: linux\n  Date: " + clock::iso_now().substr(0, 10) + "\n</env>\n";
    for (const char *name : {"AGENTS.md", "CLAUDE.md"}) {
        auto text = read_limited(fs::path{worktree} / name, 32 * 1024);
        if (text && !text->empty()) {
            prompt += "\nInstructions from " + std::string{name} + ":\n" + *text + "\n";
            break;
        }
    }
    if (extra && !extra->empty())
        prompt += "\n" + *extra + "\n";
    return prompt;
}

std::string file_part_text(const nlohmann::json &part, const std::string &directory)
{
    const std::string url = part.value("url", "");
    if (url.rfind("file://", 0) != 0)
        return {};
    // The path's segments are percent-encoded, so a raw "?" starts the line range and a raw "#" a fragment.
    std::string path = url.substr(7);
    if (const auto hash = path.find('#'); hash != std::string::npos)
        path.erase(hash);
    std::size_t start_line = 0, end_line = 0;
    std::string query;
    if (const auto question = path.find('?'); question != std::string::npos) {
        query = path.substr(question + 1);
        path = path.substr(0, question);
    }
    if (path.rfind("localhost/", 0) == 0)
        path.erase(0, 9);
    path = file_url::decode_path(path);
    if (!query.empty()) {
        auto number = [&](const std::string &key) -> std::size_t {
            const auto at = query.find(key + "=");
            if (at == std::string::npos)
                return 0;
            try {
                return std::stoul(query.substr(at + key.size() + 1));
            } catch (...) {
                return 0;
            }
        };
        start_line = number("start");
        end_line = number("end");
    }
    auto confined = paths::confine(directory, path);
    if (!confined)
        return "<file path=\"" + path + "\">(outside the project folder; not read)</file>";
    std::error_code ec;
    if (fs::is_directory(*confined, ec)) {
        std::string listing;
        for (const auto &entry : fs::directory_iterator{*confined, ec})
            listing += entry.path().filename().string() + (entry.is_directory(ec) ? "/" : "") + "\n";
        return "<folder path=\"" + path + "\">\n" + listing + "</folder>";
    }
    auto text = read_limited(*confined, max_attached_file);
    if (!text)
        return "<file path=\"" + path + "\">(could not be read)</file>";
    if (start_line > 0) {
        std::istringstream lines{*text};
        std::string line, selected;
        for (std::size_t number = 1; std::getline(lines, line); ++number)
            if (number >= start_line && (end_line == 0 || number <= end_line))
                selected += line + "\n";
        text = selected;
    }
    return "<file path=\"" + path + "\">\n" + *text + "\n</file>";
}

// The stored conversation in the chat-completions form. This runs over every stored message at each
// model call, so it reads the records in place: parsing each into a MessageInfo and its Parts costs
// three times as much, and would copy every text and tool output once more. File and agent parts are
// read in place too: they are stored as the client gave them (check_parts looks only at what the
// engine uses), so reading one into its FilePart or AgentPart could fail the turn over a field the
// engine has no use for.
nlohmann::json conversation(const std::vector<StoredItem> &items, const std::string &directory)
{
    nlohmann::json messages = nlohmann::json::array();
    for (const auto &item : items) {
        const auto &info = (*item)["info"];
        const auto &parts = (*item)["parts"];
        if (info.value("role", "") == "user") {
            nlohmann::json content = nlohmann::json::array();
            for (const auto &part : parts) {
                const auto type = part.value("type", "");
                if (type == "text" && !part.value("ignored", false))
                    content.push_back({{"type", "text"}, {"text", part.value("text", "")}});
                else if (type == "file" && part.value("mime", "").rfind("image/", 0) == 0 &&
                         part.value("url", "").rfind("data:", 0) == 0)
                    content.push_back({{"type", "image_url"}, {"image_url", {{"url", part["url"]}}}});
                else if (type == "file") {
                    auto text = file_part_text(part, directory);
                    if (!text.empty())
                        content.push_back({{"type", "text"}, {"text", text}});
                } else if (type == "agent")
                    content.push_back(
                        {{"type", "text"}, {"text", "Use the " + part.value("name", "") + " agent for this."}});
            }
            if (content.empty())
                continue;
            bool only_text = true;
            std::string joined;
            for (const auto &piece : content) {
                only_text = only_text && piece["type"] == "text";
                if (piece["type"] == "text")
                    joined += (joined.empty() ? "" : "\n\n") + piece["text"].get<std::string>();
            }
            messages.push_back({{"role", "user"}, {"content", only_text ? nlohmann::json(joined) : content}});
            continue;
        }
        std::string text;
        nlohmann::json calls = nlohmann::json::array();
        nlohmann::json results = nlohmann::json::array();
        for (const auto &part : parts) {
            const auto type = part.value("type", "");
            if (type == "text" && !part.value("synthetic", false))
                text += part.value("text", "");
            if (type != "tool")
                continue;
            const auto &state = part["state"];
            const std::string status = state.value("status", "");
            calls.push_back({{"id", part.value("callID", "")},
                             {"type", "function"},
                             {"function",
                              {{"name", part.value("tool", "")},
                               {"arguments", state.value("input", nlohmann::json::object()).dump()}}}});
            std::string output = status == "completed" ? state.value("output", "")
                                 : status == "error"   ? "Error: " + state.value("error", "")
                                                       : "Tool execution was interrupted";
            results.push_back({{"role", "tool"}, {"tool_call_id", part.value("callID", "")}, {"content", output}});
        }
        if (text.empty() && calls.empty())
            continue;
        nlohmann::json message = {{"role", "assistant"}, {"content", text}};
        if (!calls.empty())
            message["tool_calls"] = calls;
        messages.push_back(message);
        for (auto &result : results)
            messages.push_back(result);
    }
    return messages;
}

std::string title_from(const nlohmann::json &parts)
{
    for (const auto &part : parts) {
        if (part.value("type", "") != "text" || part.value("synthetic", false))
            continue;
        std::string text = part.value("text", "");
        const auto start = text.find_first_not_of(" \t\r\n");
        if (start == std::string::npos)
            continue;
        text = text.substr(start);
        text = text.substr(0, text.find('\n'));
        if (text.size() > 60) {
            std::size_t cut = 57;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;
            text = text.substr(0, cut) + "...";
        }
        return text;
    }
    return {};
}

// Streams one growing part: publishes at most every few milliseconds and stores now and then.
struct StreamedPart {
    nlohmann::json part;
    std::string unsent;
    std::chrono::steady_clock::time_point published{};
    std::chrono::steady_clock::time_point stored{};
    bool announced{false};      // the whole part went out once
    std::size_t sent_units{0};  // length of the published text in UTF-16 code units (the page's length)
    std::size_t next_snapshot{first_snapshot_bytes};
};

std::size_t utf16_units(const std::string &text)
{
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if ((c & 0xF8) == 0xF0)
            ++units;  // a four-byte sequence is a surrogate pair
    }
    return units;
}

// A tool call whose arguments do not fit the schema of the tool as offered is a failed call.
Result<Ok> check_arguments(const nlohmann::json &offered, const std::string &tool, const nlohmann::json &arguments)
{
    for (const auto &definition : offered) {
        if (definition["function"].value("name", "") != tool)
            continue;
        auto fits =
            tool_arguments::check(definition["function"].value("parameters", nlohmann::json::object()), arguments);
        if (!fits)
            return ApiError{400, "ToolError", "Invalid arguments for " + tool + ": " + fits.error().message};
        return Ok{};
    }
    return Ok{};
}

// A new tool part for a call the model makes.
records::Part tool_part(const ToolCall &call)
{
    records::Part part;
    part.type = "tool";
    part.callID = call.id.empty() ? ids::make("call") : call.id;
    part.tool = call.name;
    return part;
}

// The state of a tool call that failed or did not run.
records::ToolState failed_state(nlohmann::json input, std::string error, std::int64_t start, std::int64_t end)
{
    records::ToolState state;
    state.status = "error";
    state.input = std::move(input);
    state.error = std::move(error);
    state.time = records::PartTime{start, end, std::nullopt};
    return state;
}

// Puts `state` in place of the tool part's state: what the earlier state held and this one does not
// (a pending call's raw arguments, a running call's metadata) goes.
void set_tool_state(nlohmann::json &stored, records::ToolState state)
{
    auto part = records::read_part(stored);
    part.state = std::move(state);
    stored = records::part_record(part);
}

// The first write of a turn the store refused: nothing of it was published, and the turn ends with it.
struct StoreFailure {
    std::optional<ApiError> first;

    // True when the write was kept; otherwise remembers its error unless an earlier one came first.
    bool kept(Result<Ok> saved)
    {
        if (!saved && !first)
            first = saved.error();
        return static_cast<bool>(saved);
    }
};

// Writes the parts of one assistant message: a new part gets its ids, and a part that grows while the
// model streams is stored and published now and then, stored first so a client never sees text the
// store does not hold. A growing part is kept as its stored JSON, grown and checked in place (its
// text, a tool call's raw arguments): reading it into a Part at each streamed piece would copy all
// of it again.
class PartWriter {
public:
    PartWriter(Database &database, EventBus &bus, std::string directory, std::string session_id, std::string message_id,
               std::atomic<bool> &abort, StoreFailure &store)
        : m_database{database}, m_bus{bus}, m_directory{std::move(directory)}, m_session_id{std::move(session_id)},
          m_message_id{std::move(message_id)}, m_abort{abort}, m_store{store}
    {}

    // The record of a new part, with its own id and those of its session and message.
    nlohmann::json make(records::Part part) const
    {
        part.id = ids::make("prt");
        part.sessionID = m_session_id;
        part.messageID = m_message_id;
        return records::part_record(part);
    }

    // Stores and publishes what the part gained, at most every `flush_interval` unless `force`.
    void flush(StreamedPart &streamed, bool force)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - streamed.published < flush_interval)
            return;
        // Stored first, published second: a client never sees text the store does not hold.
        if (!m_store.kept(m_database.put_part(streamed.part))) {
            m_abort = true;  // the stream stops; the turn ends with the store's error
            return;
        }
        streamed.stored = now;
        const bool growing_text = streamed.part.contains("text") && streamed.part["text"].is_string();
        const auto size = growing_text ? streamed.part["text"].get_ref<const std::string &>().size() : 0;
        nlohmann::json properties;
        if (!growing_text || !streamed.announced || size >= streamed.next_snapshot) {
            // The whole part: at its start, now and then while it grows, and for other parts.
            properties = {{"part", streamed.part}};
            if (!streamed.unsent.empty())
                properties["delta"] = streamed.unsent;
            streamed.announced = true;
            if (size >= streamed.next_snapshot)
                streamed.next_snapshot = size * snapshot_growth;
        } else {
            // The delta form: the part without its text, the text added and where it goes.
            nlohmann::json stub = nlohmann::json::object();
            for (auto it = streamed.part.begin(); it != streamed.part.end(); ++it)
                if (it.key() != "text")
                    stub[it.key()] = *it;
            properties = {{"part", std::move(stub)},
                          {"field", "text"},
                          {"delta", streamed.unsent},
                          {"offset", streamed.sent_units}};
        }
        if (growing_text)
            streamed.sent_units += utf16_units(streamed.unsent);
        m_bus.publish(m_directory, "message.part.updated", std::move(properties));
        streamed.unsent.clear();
        streamed.published = now;
    }

    // Adds streamed text to the text or reasoning part in `slot`, which starts with the first text.
    void grow(std::optional<StreamedPart> &slot, const char *type, const std::string &delta)
    {
        if (!slot) {
            records::Part part;
            part.type = type;
            part.text = "";
            part.time = records::PartTime{clock::now_ms(), std::nullopt, std::nullopt};
            slot = StreamedPart{make(std::move(part))};
            slot->stored = {};
        }
        slot->part["text"].get_ref<std::string &>() += delta;
        slot->unsent += delta;
        flush(*slot, false);
    }

    // Passes on the text the part in `slot` gained since it was last published, once that is due.
    void settle(std::optional<StreamedPart> &slot)
    {
        if (slot && !slot->unsent.empty())
            flush(*slot, false);
    }

private:
    Database &m_database;
    EventBus &m_bus;
    std::string m_directory;
    std::string m_session_id;
    std::string m_message_id;
    std::atomic<bool> &m_abort;
    StoreFailure &m_store;
};

}  // namespace

nlohmann::json conversation_messages(const std::vector<StoredItem> &items, const std::string &directory)
{
    return conversation(items, directory);
}

Result<nlohmann::json> SessionEngine::store_user_message(PromptInput &input, records::SessionInfo &session)
{
    if (auto checked = check_parts(input.parts); !checked)
        return checked.error();
    const std::string session_id = session.id;
    std::string message_id = input.message_id.value_or("");
    if (message_id.empty())
        message_id = ids::make("msg");
    else if (message_id.rfind("msg", 0) != 0)
        return bad_request("ID " + message_id + " does not start with msg");
    if (auto existing = m_database.message(message_id); existing)
        return ApiError{409, "MessageExistsError", "Message already exists: " + message_id};

    // The parts stay as the client sent them, checked only for what the engine needs (check_parts):
    // read into a Part, a field the engine does not check (a `synthetic` that is not a flag) would
    // fail the prompt instead of being stored as given.
    nlohmann::json parts = nlohmann::json::array();
    for (const auto &given : input.parts) {
        auto part = given;
        if (!part.contains("id") || !part["id"].is_string() || part["id"].get<std::string>().empty())
            part["id"] = ids::make("prt");
        else if (part["id"].get<std::string>().rfind("prt", 0) != 0)
            return bad_request("ID " + part["id"].get<std::string>() + " does not start with prt");
        part["sessionID"] = session_id;
        part["messageID"] = message_id;
        parts.push_back(part);
    }

    if (auto dropped = drop_reverted(session); !dropped)
        return dropped.error();
    const auto choice = input.model ? *input.model : m_providers.default_choice();
    records::MessageInfo user;
    user.id = message_id;
    user.sessionID = session_id;
    user.role = "user";
    user.time.created = clock::now_ms();
    user.agent = input.agent;
    user.model = records::MessageModel{choice.provider_id, choice.model_id};
    user.system = input.system;
    user.variant = input.variant;
    if (!input.tools.empty())
        user.tools = input.tools;
    const auto info = records::message_record(user);
    const std::string directory = session.directory;
    std::sort(parts.begin(), parts.end(), [](const auto &a, const auto &b) { return a["id"] < b["id"]; });
    if (session.title.rfind("New session - ", 0) == 0 && !session.parentID) {
        const auto title = title_from(parts);
        if (!title.empty())
            session.title = title;
    }
    session.time.updated = clock::now_ms();
    const auto record = records::session_record(session);
    // The prompt is kept whole or not at all, and announced only once kept.
    auto stored = m_database.batch([&]() -> Result<Ok> {
        if (auto kept = m_database.put_message(info); !kept)
            return kept;
        for (const auto &part : parts)
            if (auto kept = m_database.put_part(part); !kept)
                return kept;
        return m_database.put_session(record);
    });
    if (!stored)
        return stored.error();
    m_bus.publish(directory, "message.updated", {{"info", info}});
    for (const auto &part : parts)
        m_bus.publish(directory, "message.part.updated", {{"part", part}});
    m_bus.publish(directory, "session.updated", {{"info", record}});
    return nlohmann::json{{"info", info}, {"parts", parts}};
}

Result<nlohmann::json> SessionEngine::prompt(PromptInput input, std::optional<std::uint64_t> stops_when_queued)
{
    auto found = require_session(input.session_id);
    if (!found)
        return found.error();
    auto lock = session_lock(input.session_id);
    std::lock_guard turn{*lock};
    // The turn is registered before anything is stored, so an abort from now on stops it.
    auto run = std::make_shared<Run>();
    {
        std::lock_guard guard{m_mutex};
        if (m_stopping)
            return ApiError{503, "ServerStoppingError", "The server is stopping"};
        if (m_removing.count(input.session_id))
            return session_missing(input.session_id);
        if (!input.no_reply)
            m_runs[input.session_id] = run;
        if (stopped_since(input.session_id, stops_when_queued))
            run->abort = true;
    }
    RunEnd end{*this, input.session_id, found->directory, run};
    auto stored = load_session(input.session_id);
    if (!stored)
        return session_missing(input.session_id);
    auto session = *stored;
    auto user = store_user_message(input, session);
    if (!user || input.no_reply)
        return user;
    return run_turn(session, (*user)["info"], input, run);
}

Result<Ok> SessionEngine::prompt_later(PromptInput input, Done done)
{
    auto found = require_session(input.session_id);
    if (!found)
        return found.error();
    if (auto checked = check_parts(input.parts); !checked)
        return checked.error();
    if (input.no_reply) {
        // Only stored: answered at once, never behind the session's turn or the turn pool.
        auto stored = store_only(std::move(input));
        if (done)
            done(std::move(stored));
        return Ok{};
    }
    const auto session_id = input.session_id;
    return later(
        session_id, [this, input = std::move(input)](std::uint64_t stops) { return prompt(input, stops); },
        std::move(done));
}

Result<nlohmann::json> SessionEngine::store_only(PromptInput input)
{
    {
        std::lock_guard guard{m_mutex};
        if (m_stopping)
            return ApiError{503, "ServerStoppingError", "The server is stopping"};
        if (m_removing.count(input.session_id))
            return session_missing(input.session_id);
    }
    auto stored = load_session(input.session_id);
    if (!stored)
        return session_missing(input.session_id);
    auto session = *stored;
    return store_user_message(input, session);
}

Result<Ok> SessionEngine::shell_later(const std::string &session_id, const std::string &command,
                                      const std::string &agent, const std::optional<ModelChoice> &model, Done done)
{
    auto found = require_session(session_id);
    if (!found)
        return found.error();
    return later(
        session_id,
        [this, session_id, command, agent, model](std::uint64_t stops) {
            return shell(session_id, command, agent, model, stops);
        },
        std::move(done));
}

Result<Ok> SessionEngine::summarize_later(const std::string &session_id, const std::optional<ModelChoice> &model,
                                          Done done)
{
    auto found = require_session(session_id);
    if (!found)
        return found.error();
    return later(
        session_id,
        [this, session_id, model](std::uint64_t stops) -> Result<nlohmann::json> {
            {
                std::lock_guard lock{m_mutex};
                if (stopped_since(session_id, stops))
                    return ApiError{499, "MessageAbortedError", "Stopped before it started"};
            }
            auto result = summarize(session_id, model);
            if (!result)
                return result.error();
            return nlohmann::json(true);
        },
        std::move(done));
}

Result<Ok> SessionEngine::prompt_async(PromptInput input)
{
    auto found = require_session(input.session_id);
    if (!found)
        return found.error();
    if (!input.parts.is_array())
        return bad_request("Field `parts` must be a list");
    // Runs on the turn runner like every turn; nobody waits for its answer.
    return prompt_later(std::move(input), {});
}

// One agent turn: steps that call the model and run the tools it asks for, until it answers without a
// tool call, fails or is stopped. Every step is stored and published as it happens.
struct SessionEngine::Turn {
    Turn(SessionEngine &engine, const records::SessionInfo &session, const nlohmann::json &user_message,
         const PromptInput &input, const std::shared_ptr<Run> &run);

    Result<nlohmann::json> steps();

private:
    // The built-in and MCP tool definitions the prompt leaves switched on.
    nlohmann::json offered_tools() const;
    // The model request of one step: system prompt, conversation since the last summary, tools and
    // variant. The first step of a long conversation with a model of unknown window adds a notice.
    nlohmann::json request_body(const ModelEndpoint &endpoint, int step, const PartWriter &writer);
    // Runs one tool call of the model's answer and stores its part and the files it changed; gives
    // whether the calls after it are skipped (stopped, or a person said no).
    bool tool_step(const ToolCall &call, StreamedPart &streamed, PartWriter &writer, const std::string &message_id,
                   bool blocked);
    // Ends the run: the diff summary, the session's error or idle, and the last assistant message.
    Result<nlohmann::json> end();

    SessionEngine &m_engine;
    const records::SessionInfo m_session;
    const records::MessageInfo m_user_message;
    const PromptInput &m_input;
    const std::shared_ptr<Run> &m_run;
    const std::string m_session_id;
    const std::string m_directory;
    const std::string m_user_id;
    const std::string m_worktree;
    const std::string m_agent;
    ModelChoice m_choice;
    nlohmann::json m_tools = nlohmann::json::array();

    std::optional<records::MessageInfo> m_last_assistant;  // none until the turn's first step is stored
    nlohmann::json m_last_parts = nlohmann::json::array();
    bool m_files_changed{false};
    // The last tool calls of the turn (name and arguments), to notice a model repeating itself.
    std::vector<std::string> m_recent_calls;
    std::shared_ptr<std::set<std::string>> m_loaded_instructions = std::make_shared<std::set<std::string>>();
    std::string m_last_tree;  // the newest work-tree snapshot of the turn
    StoreFailure m_store;
};

SessionEngine::Turn::Turn(SessionEngine &engine, const records::SessionInfo &session,
                          const nlohmann::json &user_message, const PromptInput &input, const std::shared_ptr<Run> &run)
    : m_engine{engine}, m_session(session),
      m_user_message(records::read_message(user_message)), m_input{input}, m_run{run}, m_session_id{session.id},
      m_directory{session.directory}, m_user_id{m_user_message.id},
      m_worktree{engine.m_workspaces.project_for(m_directory).value("worktree", m_directory)},
      m_agent{m_user_message.agent.value_or("build")}
{}

Result<nlohmann::json> SessionEngine::run_turn(const records::SessionInfo &session, const nlohmann::json &user_message,
                                               const PromptInput &input, const std::shared_ptr<Run> &run)
{
    Turn turn{*this, session, user_message, input, run};
    return turn.steps();
}

nlohmann::json SessionEngine::Turn::offered_tools() const
{
    nlohmann::json tools = nlohmann::json::array();
    for (const auto &definition : tool_definitions()) {
        const std::string name = definition["function"]["name"];
        if (m_input.tools.is_object() && m_input.tools.contains(name) && m_input.tools[name] == false)
            continue;
        tools.push_back(definition);
    }
    if (m_engine.m_mcp)
        for (auto &definition : m_engine.m_mcp->tool_definitions()) {
            const std::string name = definition["function"]["name"];
            if (m_input.tools.is_object() && m_input.tools.contains(name) && m_input.tools[name] == false)
                continue;
            tools.push_back(std::move(definition));
        }
    return tools;
}

nlohmann::json SessionEngine::Turn::request_body(const ModelEndpoint &endpoint, int step, const PartWriter &writer)
{
    nlohmann::json body = {
        {"model", endpoint.model_id},
        {"messages",
         nlohmann::json::array(
             {{{"role", "system"}, {"content", system_prompt(m_session, m_worktree, m_user_message.system)}}})},
        {"stream", true},
        {"stream_options", {{"include_usage", true}}},
    };
    auto history =
        conversation(compaction::since_last_summary(m_engine.m_database.conversation(m_session_id)), m_directory);
    const auto history_bytes = text_bytes(history);
    for (auto &message : history)
        body["messages"].push_back(std::move(message));
    history = nullptr;
    // A provider that does not say how much its model takes in never has the session summarised
    // by itself: once the conversation is long the user is told, once, how to shorten it.
    if (step == 0 && compaction::context_size(endpoint.model) <= 0 && history_bytes > long_history_bytes) {
        bool tell = false;
        {
            std::lock_guard lock{m_engine.m_mutex};
            tell = m_engine.m_told_unknown_context.insert(m_session_id).second;
        }
        if (tell) {
            records::Part text;
            text.type = "text";
            text.synthetic = true;
            text.text = "This conversation is long, and the provider does not say how much of it the model can take "
                        "in, so it is not summarised automatically. If the model starts to refuse it or to lose "
                        "track, compact the session to continue from a summary.";
            text.time = records::PartTime{clock::now_ms(), clock::now_ms(), std::nullopt};
            const auto notice = writer.make(std::move(text));
            if (m_store.kept(m_engine.save_part(m_directory, notice)))
                m_last_parts.push_back(notice);
        }
    }
    if (!m_tools.empty())
        body["tools"] = m_tools;
    model_call::apply_variant(body, endpoint.model, m_user_message.variant);
    return body;
}

Result<nlohmann::json> SessionEngine::Turn::steps()
{
    auto &engine = m_engine;
    engine.set_status(m_session_id, m_directory, "busy");

    const auto asked = m_user_message.model.value_or(records::MessageModel{});
    m_choice = ModelChoice{asked.providerID, asked.modelID};
    auto endpoint = engine.m_providers.resolve(m_choice);
    m_tools = offered_tools();

    std::optional<nlohmann::json> failure;
    int overflow_compactions = 0;
    for (int step = 0; step < max_steps; ++step) {
        // A conversation about to outgrow the model's context window is summarised first.
        // The newest messages tell (the last step's token count); the rest of the session is not read here.
        if (endpoint && !failure && !m_run->abort.load() && compaction::context_size(endpoint->model) > 0 &&
            compaction::needs_compaction(engine.m_database.messages(m_session_id, 16), endpoint->model))
            (void)engine.compact_session(m_session, m_user_id, m_choice, true, m_run);
        auto assistant = records::new_assistant(m_session_id, m_user_id, m_choice.provider_id, m_choice.model_id,
                                                m_agent, records::MessagePath{m_directory, m_worktree});
        const std::string message_id = assistant.id;
        if (!m_store.kept(engine.save_message(m_directory, records::message_record(assistant))))
            break;
        m_last_assistant = assistant;
        m_last_parts = nlohmann::json::array();
        PartWriter writer{engine.m_database, engine.m_bus, m_directory, m_session_id,
                          message_id,        m_run->abort, m_store};
        records::Part start_part;
        start_part.type = "step-start";
        // The work tree as the turn starts; later pictures follow the tools that may change files.
        if (step == 0)
            if (auto tree = engine.snapshot_track(m_directory)) {
                start_part.snapshot = *tree;
                m_last_tree = *tree;
            }
        const auto step_start = writer.make(std::move(start_part));
        m_store.kept(engine.save_part(m_directory, step_start));
        m_last_parts.push_back(step_start);

        if (!endpoint) {
            failure =
                nlohmann::json{{"name", endpoint.error().name}, {"data", {{"message", endpoint.error().message}}}};
        }

        std::optional<StreamedPart> text, reasoning;
        std::map<std::size_t, StreamedPart> tool_parts;

        // A Stop before the call (while the turn was queued, or between steps) ends the turn here.
        if (!failure && m_run->abort.load())
            failure = nlohmann::json{{"name", "MessageAbortedError"}, {"data", {{"message", "Aborted"}}}};

        ChatOutcome outcome;
        if (!failure) {
            const auto body = request_body(*endpoint, step, writer);
            ChatCallbacks callbacks;
            callbacks.on_text = [&](const std::string &delta) { writer.grow(text, "text", delta); };
            callbacks.on_reasoning = [&](const std::string &delta) { writer.grow(reasoning, "reasoning", delta); };
            callbacks.on_quiet = [&] {
                writer.settle(text);
                writer.settle(reasoning);
            };
            callbacks.on_tool_call = [&](std::size_t index, const ToolCall &call) {
                auto it = tool_parts.find(index);
                if (it == tool_parts.end()) {
                    auto part = tool_part(call);
                    part.state = records::ToolState{};
                    part.state->status = "pending";
                    part.state->input = nlohmann::json::object();
                    part.state->raw = "";
                    it = tool_parts.emplace(index, StreamedPart{writer.make(std::move(part))}).first;
                }
                it->second.part["state"]["raw"] = call.arguments;
                writer.flush(it->second, false);
            };
            auto streamed = model_call::call(
                *endpoint, body, callbacks, m_run->abort,
                [&](const model_call::RetryNotice &notice) {
                    engine.set_status_value(m_session_id, m_directory,
                                            {{"type", "retry"},
                                             {"attempt", notice.attempt},
                                             {"message", notice.message},
                                             {"next", notice.next}});
                },
                [&] { engine.set_status(m_session_id, m_directory, "busy"); });
            if (!streamed && model_call::context_overflow(streamed.error()) && overflow_compactions < 2 && !text &&
                !reasoning && tool_parts.empty()) {
                // The provider refused the length: summarise, then make this step again from the summary.
                ++overflow_compactions;
                if (!m_store.kept(engine.m_database.delete_message(message_id)))
                    break;
                engine.m_bus.publish(m_directory, "message.removed",
                                     {{"sessionID", m_session_id}, {"messageID", message_id}});
                (void)engine.compact_session(m_session, m_user_id, m_choice, true, m_run);
                --step;
                continue;
            }
            if (streamed)
                outcome = *streamed;
            else
                failure = nlohmann::json{
                    {"name", streamed.error().name},
                    {"data", {{"message", streamed.error().message}, {"statusCode", streamed.error().status}}}};
        }

        // Whatever was streamed stays stored, also when the call failed.
        for (auto *slot : {&reasoning, &text}) {
            if (!*slot)
                continue;
            auto part = records::read_part((*slot)->part);
            if (!part.time)
                part.time = records::PartTime{};
            part.time->end = clock::now_ms();
            (*slot)->part = records::part_record(part);
            writer.flush(**slot, true);
            m_last_parts.push_back((*slot)->part);
        }

        if (failure) {
            for (auto &[index, streamed] : tool_parts) {
                set_tool_state(streamed.part, failed_state(nlohmann::json::object(), "Tool call was interrupted",
                                                           clock::now_ms(), clock::now_ms()));
                writer.flush(streamed, true);
                m_last_parts.push_back(streamed.part);
            }
            assistant.error = (*failure)["name"] == "MessageAbortedError"
                                  ? nlohmann::json{{"name", "MessageAbortedError"}, {"data", {{"message", "Aborted"}}}}
                                  : *failure;
            assistant.time.completed = clock::now_ms();
            m_store.kept(engine.save_message(m_directory, records::message_record(assistant)));
            m_last_assistant = assistant;
            break;
        }

        if (outcome.usage.is_object()) {
            const auto tokens = model_call::tokens_from_usage(outcome.usage);
            assistant.tokens = tokens.get<records::Tokens>();
            assistant.cost = model_call::cost_of(tokens, endpoint->model);
        }
        // A reply the provider cut at the model's output limit is not whole: its tool calls may be
        // cut too, so none runs, and the turn ends saying why.
        const bool cut = outcome.finish_reason == "length";
        bool blocked = false;
        for (std::size_t index = 0; index < outcome.tool_calls.size(); ++index) {
            const auto &call = outcome.tool_calls[index];
            auto it = tool_parts.find(index);
            if (it == tool_parts.end())
                it = tool_parts.emplace(index, StreamedPart{writer.make(tool_part(call))}).first;
            if (cut) {
                const auto input = nlohmann::json::parse(call.arguments, nullptr, false);
                set_tool_state(it->second.part,
                               failed_state(input.is_object() ? input : nlohmann::json::object(),
                                            "Not run: the reply was cut off at the model's output limit",
                                            clock::now_ms(), clock::now_ms()));
                writer.flush(it->second, true);
                m_last_parts.push_back(it->second.part);
                continue;
            }
            blocked = tool_step(call, it->second, writer, message_id, blocked);
        }

        records::Part finish_part;
        finish_part.type = "step-finish";
        finish_part.reason = outcome.finish_reason.empty() ? "stop" : outcome.finish_reason;
        finish_part.cost = assistant.cost;
        finish_part.tokens = assistant.tokens;
        const auto finish = writer.make(std::move(finish_part));
        m_store.kept(engine.save_part(m_directory, finish));
        m_last_parts.push_back(finish);
        assistant.finish = outcome.finish_reason.empty() ? "stop" : outcome.finish_reason;
        if (m_run->abort.load())
            assistant.error = {{"name", "MessageAbortedError"}, {"data", {{"message", "Aborted"}}}};
        else if (cut)
            assistant.error = {{"name", "MessageOutputLengthError"},
                               {"data", {{"message", "The reply was cut off: it reached the model's output limit"}}}};
        assistant.time.completed = clock::now_ms();
        m_store.kept(engine.save_message(m_directory, records::message_record(assistant)));
        m_last_assistant = assistant;
        if (outcome.tool_calls.empty() || blocked || cut || m_run->abort.load() || m_store.first)
            break;
    }
    return end();
}

bool SessionEngine::Turn::tool_step(const ToolCall &call, StreamedPart &streamed, PartWriter &writer,
                                    const std::string &message_id, bool blocked)
{
    auto &engine = m_engine;
    auto &part = streamed.part;
    auto input_args = nlohmann::json::parse(call.arguments.empty() ? "{}" : call.arguments, nullptr, false);
    const auto started = clock::now_ms();
    if (blocked || m_run->abort.load()) {
        set_tool_state(part, failed_state(input_args.is_object() ? input_args : nlohmann::json::object(),
                                          "Skipped: the turn was stopped", started, started));
        writer.flush(streamed, true);
        m_last_parts.push_back(part);
        return blocked;
    }
    if (!input_args.is_object()) {
        // Told to the user in the tool's card and to the model as the call's result, so it can send
        // the call again.
        const auto problem = input_args.is_discarded() ? " are not JSON: " : " are not a JSON object: ";
        set_tool_state(part, failed_state(nlohmann::json::object(),
                                          "The model's arguments for " + call.name + problem + call.arguments, started,
                                          clock::now_ms()));
        writer.flush(streamed, true);
        m_last_parts.push_back(part);
        return blocked;
    }
    records::ToolState running;
    running.status = "running";
    running.input = input_args;
    running.time = records::PartTime{started, std::nullopt, std::nullopt};
    set_tool_state(part, running);
    writer.flush(streamed, true);

    const auto call_id = records::read_part(part).callID.value_or("");
    ToolContext context;
    context.directory = m_directory;
    context.session_id = m_session_id;
    context.user_message_id = m_user_id;
    context.message_id = message_id;
    context.call_id = call_id;
    context.abort = &m_run->abort;
    context.ask = [&, call_id](const std::string &permission, const std::vector<std::string> &patterns,
                               const nlohmann::json &metadata) {
        return engine.ask_permission(m_session, m_run, message_id, call_id, permission, patterns, metadata, m_agent);
    };
    context.ask_questions = [&, call_id](const nlohmann::json &questions) {
        return engine.ask_questions(m_session, m_run, message_id, call_id, questions);
    };
    context.progress = [&](const nlohmann::json &metadata) {
        running.metadata = metadata;
        set_tool_state(part, running);
        writer.flush(streamed, true);
    };
    context.record_change = [&](const FileChange &change) {
        if (m_store.kept(engine.m_database.add_change(change)))
            m_files_changed = true;
    };
    context.loaded_instructions = m_loaded_instructions;
    context.run_task = [&](const nlohmann::json &task_input) {
        return engine.run_task(m_session, m_choice, task_input, context);
    };
    context.read_todos = [&] { return engine.m_database.todos(m_session_id); };
    context.write_todos = [&](const nlohmann::json &todos) {
        if (!m_store.kept(engine.m_database.put_todos(m_session_id, todos)))
            return;
        engine.m_bus.publish(m_directory, "todo.updated", {{"sessionID", m_session_id}, {"todos", todos}});
    };
    m_recent_calls.push_back(call.name + "\n" + input_args.dump());
    Result<ToolResult> result = ApiError{500, "ToolError", "not run"};
    try {
        if (auto fits = check_arguments(m_tools, call.name, input_args); !fits)
            result = fits.error();
        else if (auto repeated =
                     engine.check_doom_loop(m_session, m_run, m_agent, m_recent_calls, call.name, input_args);
                 !repeated)
            result = repeated.error();
        else if (engine.m_mcp && engine.m_mcp->owns_tool(call.name))
            result = engine.m_mcp->call(call.name, input_args, context);
        else
            result = run_tool(call.name, input_args, context);
    } catch (const std::exception &e) {
        // A value a tool read without checking: the model sees it as a failed call it can correct.
        result = ApiError{400, "ToolError",
                          std::string{"The arguments of "} + call.name + " could not be used: " + e.what()};
    }
    const auto ended = clock::now_ms();
    if (result) {
        records::ToolState completed;
        completed.status = "completed";
        completed.input = input_args;
        completed.output = result->output;
        completed.title = result->title;
        completed.metadata = result->metadata;
        completed.time = records::PartTime{started, ended, std::nullopt};
        set_tool_state(part, completed);
    } else {
        set_tool_state(part, failed_state(input_args, result.error().message, started, ended));
        const auto &name = result.error().name;
        blocked = name == "PermissionRejectedError" || name == "QuestionRejectedError" || name == "MessageAbortedError";
    }
    writer.flush(streamed, true);
    m_last_parts.push_back(part);
    // Whatever changed since the last picture (a terminal too) goes with this call's patch.
    static const std::set<std::string> read_only = {"read",     "list",     "glob",      "grep",
                                                    "webfetch", "todoread", "todowrite", "question"};
    if (!m_last_tree.empty() && !read_only.count(call.name))
        if (auto tree = engine.snapshot_track(m_directory); tree && *tree != m_last_tree) {
            if (auto patch = engine.save_patch(m_directory, m_session_id, message_id, m_last_tree, *tree)) {
                m_files_changed = true;
                m_last_parts.push_back(*patch);
            }
            m_last_tree = *tree;
        }
    // The diff follows each change, so the review shows it while the turn goes on.
    if (m_files_changed) {
        engine.finish_turn_summary(m_session, m_user_id);
        m_files_changed = false;
        // Language servers (none run yet) would look at the changed files now.
        engine.m_bus.publish(m_directory, "lsp.updated", nlohmann::json::object());
    }
    return blocked;
}

Result<nlohmann::json> SessionEngine::Turn::end()
{
    auto &engine = m_engine;
    {
        std::lock_guard lock{engine.m_mutex};
        engine.m_runs.erase(m_session_id);
    }
    if (m_files_changed)
        engine.finish_turn_summary(m_session, m_user_id);
    if (const auto &failure = m_store.first) {
        // The caller learns that the turn was not kept; the stream says so too.
        engine.m_bus.publish(m_directory, "session.error",
                             {{"sessionID", m_session_id},
                              {"error", {{"name", failure->name}, {"data", {{"message", failure->message}}}}}});
        engine.set_status(m_session_id, m_directory, "idle");
        return *failure;
    }
    const bool failed = m_last_assistant && m_last_assistant->has_error();
    const bool aborted = failed && m_last_assistant->error.value("name", "") == "MessageAbortedError";
    if (failed && !aborted)
        engine.m_bus.publish(m_directory, "session.error",
                             {{"sessionID", m_session_id}, {"error", m_last_assistant->error}});
    engine.set_status(m_session_id, m_directory, "idle");
    if (!failed || aborted)
        engine.m_bus.publish(m_directory, "session.idle", {{"sessionID", m_session_id}});
    std::sort(m_last_parts.begin(), m_last_parts.end(), [](const auto &a, const auto &b) { return a["id"] < b["id"]; });
    return nlohmann::json{{"info", m_last_assistant ? records::message_record(*m_last_assistant) : nlohmann::json()},
                          {"parts", m_last_parts}};
}

void SessionEngine::finish_turn_summary(const records::SessionInfo &session, const std::string &user_message_id)
{
    const std::string &session_id = session.id;
    const std::string &directory = session.directory;
    std::error_code ec;
    const auto root = fs::weakly_canonical(directory, ec).string();
    const auto turn_diffs = compute_diffs(session_id, user_message_id, root);
    if (!turn_diffs.empty()) {
        if (auto stored = m_database.message(user_message_id)) {
            auto user = records::read_message(*stored);
            user.summary = {{"diffs", turn_diffs}};
            (void)save_message(directory, records::message_record(user));
        }
    }
    const auto all = compute_diffs(session_id, std::nullopt, root);
    if (all.empty())
        return;
    m_bus.publish(directory, "session.diff", {{"sessionID", session_id}, {"diff", all}});
    auto latest = load_session(session_id);
    if (!latest)
        return;
    int additions = 0, deletions = 0;
    for (const auto &entry : all) {
        additions += entry.value("additions", 0);
        deletions += entry.value("deletions", 0);
    }
    latest->summary = records::SessionSummary{additions, deletions, all.size()};
    latest->time.updated = clock::now_ms();
    (void)save_session(*latest, "session.updated");
}

Result<nlohmann::json> SessionEngine::shell(const std::string &session_id, const std::string &command,
                                            const std::string &agent, const std::optional<ModelChoice> &model,
                                            std::optional<std::uint64_t> stops_when_queued)
{
    auto found = require_session(session_id);
    if (!found)
        return found.error();
    auto lock = session_lock(session_id);
    std::lock_guard turn{*lock};
    {
        std::lock_guard guard{m_mutex};
        if (m_removing.count(session_id))
            return session_missing(session_id);
        if (stopped_since(session_id, stops_when_queued))
            return ApiError{499, "MessageAbortedError", "Stopped before it started"};
    }
    auto stored = load_session(session_id);
    if (!stored)
        return session_missing(session_id);
    auto session = *stored;
    PromptInput input;
    input.directory = session.directory;
    input.session_id = session_id;
    input.agent = agent.empty() ? "build" : agent;
    input.model = model;
    input.parts = nlohmann::json::array(
        {{{"type", "text"}, {"text", "The following tool was executed by the user"}, {"synthetic", true}}});
    auto user = store_user_message(input, session);
    if (!user)
        return user.error();
    const std::string directory = input.directory;
    const auto choice = model ? *model : m_providers.default_choice();
    const auto user_id = records::read_message((*user)["info"]).id;
    auto assistant = records::new_assistant(session_id, user_id, choice.provider_id, choice.model_id, input.agent,
                                            records::MessagePath{directory, directory});
    if (auto saved = save_message(directory, records::message_record(assistant)); !saved)
        return saved.error();
    set_status(session_id, directory, "busy");
    const auto started = clock::now_ms();
    const nlohmann::json command_input = {{"command", command}};
    records::Part part;
    part.id = ids::make("prt");
    part.sessionID = session_id;
    part.messageID = assistant.id;
    part.type = "tool";
    part.callID = ids::make("call");
    part.tool = "bash";
    records::ToolState running;
    running.status = "running";
    running.input = command_input;
    running.time = records::PartTime{started, std::nullopt, std::nullopt};
    part.state = running;
    if (auto saved = save_part(directory, records::part_record(part)); !saved) {
        set_status(session_id, directory, "idle");
        return saved.error();
    }
    auto run = std::make_shared<Run>();
    {
        std::lock_guard guard{m_mutex};
        m_runs[session_id] = run;
    }
    RunEnd end{*this, session_id, directory, run};
    ToolContext context;
    context.directory = directory;
    context.session_id = session_id;
    context.abort = &run->abort;
    context.ask = [](const std::string &, const std::vector<std::string> &, const nlohmann::json &) {
        return Result<Ok>{Ok{}};
    };
    context.progress = [&](const nlohmann::json &metadata) {
        part.state->metadata = metadata;
        (void)save_part(directory, records::part_record(part));
    };
    const auto tree_before = snapshot_track(directory);
    auto result = run_tool("bash", command_input, context);
    if (tree_before)
        if (auto tree_after = snapshot_track(directory); tree_after && *tree_after != *tree_before)
            if (save_patch(directory, session_id, assistant.id, *tree_before, *tree_after))
                finish_turn_summary(session, user_id);
    {
        std::lock_guard guard{m_mutex};
        m_runs.erase(session_id);
    }
    if (result) {
        records::ToolState completed;
        completed.status = "completed";
        completed.input = command_input;
        completed.output = result->output;
        completed.title = command;
        completed.metadata = result->metadata;
        completed.time = records::PartTime{started, clock::now_ms(), std::nullopt};
        part.state = completed;
    } else {
        part.state = failed_state(command_input, result.error().message, started, clock::now_ms());
    }
    const auto part_stored = records::part_record(part);
    auto kept = save_part(directory, part_stored);
    assistant.time.completed = clock::now_ms();
    const auto assistant_stored = records::message_record(assistant);
    if (kept)
        kept = save_message(directory, assistant_stored);
    set_status(session_id, directory, "idle");
    m_bus.publish(directory, "session.idle", {{"sessionID", session_id}});
    if (!kept)
        return kept.error();
    return nlohmann::json{{"info", assistant_stored}, {"parts", nlohmann::json::array({part_stored})}};
}

}  // namespace fernwick
