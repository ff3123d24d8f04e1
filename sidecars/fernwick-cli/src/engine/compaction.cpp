// Compaction: a summary of the conversation so far that later model calls start from, made on
// request (session.summarize) or by itself before the model's context window is full.
#include "engine/compaction.hpp"

#include "engine/clock.hpp"
#include "engine/ids.hpp"
#include "engine/model_call.hpp"
#include "engine/sessions.hpp"

namespace fernwick {
namespace {

// Serves twice in needs_compaction: as the room for the answer when the model states no output
// limit, and as the cap on a stated one.
constexpr long long default_output_reserve = 32000;

const char *summary_question = "What did we do so far?";

const char *summary_instructions =
    "Provide a detailed summary of the conversation above for continuing it in a fresh context. Cover: what the user "
    "asked "
    "for, what has been done so far, which files were read, created or changed (with their paths), decisions and their "
    "reasons, what is in progress right now and what should happen next. Be specific; the summary replaces the "
    "conversation.";

// The header of a stored item, for reading.
records::MessageInfo header(const nlohmann::json &item)
{
    return item["info"].get<records::MessageInfo>();
}

// The checks of a stored header here (this one, and the id checks with records::field_is) run over
// every stored message for each model call, so they read the header in place: parsing it into a
// MessageInfo costs three times as much.
bool is_summary(const nlohmann::json &info)
{
    const auto summary = info.find("summary");
    if (summary == info.end() || !summary->is_boolean() || !summary->get<bool>())
        return false;
    // A summary that failed or was cut short keeps its flag but does not count here, so the
    // messages it was meant to replace stay in the conversation.
    return records::field_is(info, "role", "assistant") && !info.contains("error") && info.contains("time") &&
           info["time"].contains("completed");
}

bool is_compaction_request(const nlohmann::json &item)
{
    for (const auto &part : item["parts"])
        if (part.get<records::Part>().type == "compaction")
            return true;
    return false;
}

// Has the "info" and "parts" shape of a stored item, so the code that reads stored messages
// handles it alike. It is built afresh on each call and not saved here.
nlohmann::json synthetic_user(const std::string &session_id, const std::string &text)
{
    return {{"info", {{"id", "msg_synthetic"}, {"sessionID", session_id}, {"role", "user"}}},
            {"parts", nlohmann::json::array({{{"type", "text"}, {"text", text}, {"synthetic", true}}})}};
}

}  // namespace

namespace compaction {

// Cuts the history at the newest finished summary; without one the items come back unchanged. For
// [u1, a1, u2, a2, S, a3], where S is a summary with parent u2, the result is [question, S, u2,
// a3]: the prompt moves behind the summary, and u1, a1 and a2 are covered by S alone.
std::vector<StoredItem> since_last_summary(std::vector<StoredItem> items)
{
    std::optional<std::size_t> last;
    for (std::size_t i = items.size(); i > 0; --i)
        if (is_summary((*items[i - 1])["info"])) {
            last = i - 1;
            break;
        }
    if (!last)
        return items;
    // A parsed copy, so its sessionID and parentID stay usable after the item itself is moved out
    // below.
    const auto summary = header(*items[*last]);
    const std::string parent = summary.parentID.value_or("");
    std::vector<StoredItem> out;
    // The summary and what follows it, plus two: the synthetic question before it and the turn's
    // prompt after it.
    out.reserve(items.size() - *last + 2);
    out.push_back(std::make_shared<const nlohmann::json>(synthetic_user(summary.sessionID, summary_question)));
    out.push_back(std::move(items[*last]));
    // The turn the summary was made in goes on from its prompt (unless the turn was only the request to summarise).
    for (std::size_t i = 0; i < *last; ++i)
        if (records::field_is((*items[i])["info"], "id", parent) && !is_compaction_request(*items[i]))
            out.push_back(std::move(items[i]));
    for (std::size_t i = *last + 1; i < items.size(); ++i)
        out.push_back(std::move(items[i]));
    return out;
}

// Gives 0 when the model states no numeric context limit; needs_compaction then never asks for a
// summary.
long long context_size(const nlohmann::json &model)
{
    const auto limit = model.is_object() ? model.value("limit", nlohmann::json::object()) : nlohmann::json::object();
    return limit.is_object() && limit.contains("context") && limit["context"].is_number()
               ? limit["context"].get<long long>()
               : 0;
}

// Compares the token total of the newest assistant message that reports one with the context left
// after reserving room for the answer. It relies on the provider's count, so messages added since
// that answer are not measured.
bool needs_compaction(const std::vector<nlohmann::json> &items, const nlohmann::json &model)
{
    const auto limit = model.is_object() ? model.value("limit", nlohmann::json::object()) : nlohmann::json::object();
    const long long context = context_size(model);
    if (context <= 0)
        return false;
    long long output = limit.is_object() && limit.contains("output") && limit["output"].is_number()
                           ? limit["output"].get<long long>()
                           : 0;
    output = std::min(output > 0 ? output : default_output_reserve, default_output_reserve);
    // The reserve takes at most half the context, so a small model keeps room for input. A context
    // of 200000 with an output limit of 64000 reserves 32000 and leaves 168000 usable; a context
    // of 8000 with no output limit leaves 4000.
    const long long usable = context - std::min(output, context / 2);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto info = header(*it);
        if (!info.is_assistant())
            continue;
        if (info.summary == true)
            return false;  // nothing reported since the newest summary
        // A message without reported tokens, such as one whose call failed, says nothing about the
        // size, so the search goes on to an older one.
        const auto total = info.tokens ? info.tokens->total() : 0;
        if (total > 0)
            return total >= usable;
    }
    return false;
}

}  // namespace compaction

// Writes the summary as an assistant message under parent_id. A failed model call or an unresolved
// endpoint still returns the message, with its error set; only a failure to store returns an
// ApiError. Callers must therefore check both the result and has_error().
Result<records::MessageInfo> SessionEngine::compact_session(const records::SessionInfo &session,
                                                            const std::string &parent_id, const ModelChoice &choice,
                                                            bool automatic, const std::shared_ptr<Run> &run)
{
    const std::string &session_id = session.id;
    const std::string &directory = session.directory;
    // The outcome is checked only after the message and its first part are stored, so that a
    // provider that cannot be resolved leaves its error in the conversation.
    auto endpoint = m_providers.resolve(choice);
    auto assistant = records::new_assistant(session_id, parent_id, choice.provider_id, choice.model_id, "compaction",
                                            records::MessagePath{directory, directory});
    assistant.summary = true;
    const std::string message_id = assistant.id;
    if (auto saved = save_message(directory, records::message_record(assistant)); !saved)
        return saved.error();
    auto make_part = [&](const char *type) {
        records::Part part;
        part.id = ids::make("prt");
        part.sessionID = session_id;
        part.messageID = message_id;
        part.type = type;
        return part;
    };
    if (auto saved = save_part(directory, records::part_record(make_part("step-start"))); !saved)
        return saved.error();
    if (!endpoint) {
        assistant.error = {{"name", endpoint.error().name}, {"data", {{"message", endpoint.error().message}}}};
        assistant.time.completed = clock::now_ms();
        if (auto saved = save_message(directory, records::message_record(assistant)); !saved)
            return saved.error();
        return assistant;
    }

    // Everything up to now, from the previous summary on; oldest messages are dropped if even that does not fit.
    auto items = compaction::since_last_summary(m_database.conversation(session_id));
    // The message saved above is already part of the stored conversation; the summary being
    // written must not be among its own input.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const auto &item) { return records::field_is((*item)["info"], "id", message_id); }),
                items.end());
    auto text = make_part("text");
    text.time = records::PartTime{};
    text.time->start = clock::now_ms();
    ChatOutcome outcome;
    std::optional<ApiError> failure;
    // The body is rebuilt on every pass because items shrinks after an overflow. Other failures
    // end the loop at once, as waiting and retrying belong to model_call::call.
    for (int attempt = 0; attempt < 4; ++attempt) {
        nlohmann::json body = {
            {"model", endpoint->model_id},
            {"messages",
             nlohmann::json::array(
                 {{{"role", "system"},
                   {"content",
                    "You are a helpful assistant that summarises conversations between a user and a coding agent."}}})},
            {"stream", true},
            {"stream_options", {{"include_usage", true}}},
        };
        for (auto &message : conversation_messages(items, directory))
            body["messages"].push_back(message);
        body["messages"].push_back({{"role", "user"}, {"content", summary_instructions}});
        // The tools are described but "none" forbids calling them: this call must answer in text,
        // and nothing here would run a tool.
        if (!body["messages"].empty())
            body["tools"] = tool_definitions(), body["tool_choice"] = "none";
        // Drops what a failed pass had streamed, so the stored summary holds the text of one pass
        // only.
        text.text = "";
        ChatCallbacks callbacks;
        auto published = std::chrono::steady_clock::now();
        // Publishes at most once in 50 ms. Each event carries the whole text so far in its part,
        // so pieces that arrive between two events still show up in the next part; the end of the
        // text is covered by the save after the loop.
        callbacks.on_text = [&](const std::string &delta) {
            *text.text += delta;
            const auto now = std::chrono::steady_clock::now();
            if (now - published >= std::chrono::milliseconds(50)) {
                m_bus.publish(directory, "message.part.updated",
                              {{"part", records::part_record(text)}, {"delta", delta}});
                published = now;
            }
        };
        // While the call waits to retry, the session's status shows the attempt, the reason and
        // the time of the next one; the last callback sets it back to busy.
        auto result = model_call::call(
            *endpoint, body, callbacks, run->abort,
            [&](const model_call::RetryNotice &notice) {
                set_status_value(session_id, directory,
                                 {{"type", "retry"},
                                  {"attempt", notice.attempt},
                                  {"message", notice.message},
                                  {"next", notice.next}});
            },
            [&] { set_status(session_id, directory, "busy"); });
        if (result) {
            outcome = *result;
            failure.reset();
            break;
        }
        failure = result.error();
        // With fewer than four items, halving is not tried and the overflow stands as the failure.
        if (!model_call::context_overflow(result.error()) || items.size() < 4)
            break;
        // Too long even to summarise: leave out the older half and start again at a user message.
        items.erase(items.begin(), items.begin() + static_cast<long>(items.size() / 2));
        // With 10 items the first 5 go, then any replies at the front, so that no answer is sent
        // without the prompt it belongs to. If no user message remains, the list ends up empty.
        while (!items.empty() && !header(*items.front()).is_user())
            items.erase(items.begin());
    }
    text.time->end = clock::now_ms();
    std::optional<ApiError> store_failure;
    // Remembers the first store failure but lets the later saves run, so the message still gets
    // its completed time if the store accepts it.
    auto kept = [&](Result<Ok> saved) {
        if (!saved && !store_failure)
            store_failure = saved.error();
    };
    // Runs after a failure or a Stop too, so text that had already streamed is kept beside the
    // error.
    if (!text.text->empty())
        kept(save_part(directory, records::part_record(text)));
    // The error goes on the message rather than being returned; it also keeps is_summary from
    // taking this message for a usable summary.
    if (failure) {
        assistant.error =
            failure->name == "MessageAbortedError"
                ? nlohmann::json{{"name", "MessageAbortedError"}, {"data", {{"message", "Aborted"}}}}
                : nlohmann::json{{"name", failure->name},
                                 {"data", {{"message", failure->message}, {"statusCode", failure->status}}}};
    } else {
        const auto tokens = model_call::tokens_from_usage(outcome.usage);
        assistant.tokens = tokens.get<records::Tokens>();
        assistant.cost = model_call::cost_of(tokens, endpoint->model);
        assistant.finish = "stop";
        auto finish = make_part("step-finish");
        finish.reason = "stop";
        finish.cost = assistant.cost;
        finish.tokens = assistant.tokens;
        kept(save_part(directory, records::part_record(finish)));
    }
    assistant.time.completed = clock::now_ms();
    kept(save_message(directory, records::message_record(assistant)));
    // A store failure outranks a model failure, since the message that would carry the latter may
    // not have been saved.
    if (store_failure)
        return *store_failure;
    if (!failure)
        m_bus.publish(directory, "session.compacted", {{"sessionID", session_id}, {"auto", automatic}});
    return assistant;
}

// Runs a summary as a turn of its own: it stores a user message holding a compaction part, then
// has compact_session answer it. It returns only when the summary is finished or has failed.
Result<Ok> SessionEngine::summarize(const std::string &session_id, const std::optional<ModelChoice> &model)
{
    auto found = require_session(session_id);
    if (!found)
        return found.error();
    // Held until the function returns, so this turn and others that take the session's lock run
    // one after another. m_mutex is taken inside it, and only briefly, never across the model
    // call.
    auto lock = session_lock(session_id);
    std::lock_guard turn{*lock};
    auto run = std::make_shared<Run>();
    {
        // The stopping check and the registration share one hold of the mutex, so nothing guarded
        // by it can come between them. The run in m_runs is the one whose abort flag the model
        // call watches.
        std::lock_guard guard{m_mutex};
        if (m_stopping)
            return ApiError{503, "ServerStoppingError", "The server is stopping"};
        m_runs[session_id] = run;
    }
    // Read once the lock is held, so changes made by a turn that was waited for are included.
    auto session = *load_session(session_id);
    const std::string directory = session.directory;
    const auto choice = model ? *model : m_providers.default_choice();
    records::MessageInfo user;
    user.id = ids::make("msg");
    user.sessionID = session_id;
    user.role = "user";
    user.time.created = clock::now_ms();
    user.agent = "build";
    user.model = records::MessageModel{choice.provider_id, choice.model_id};
    // Each step runs only if the one before succeeded, and drop_reverted comes before the new
    // message is stored. The first failure is kept in stored and handled once below.
    auto stored = drop_reverted(session);
    if (stored)
        stored = save_message(directory, records::message_record(user));
    // The request to summarise is a part kind of its own.
    records::CompactionPart request;
    request.id = ids::make("prt");
    request.sessionID = session_id;
    request.messageID = user.id;
    if (stored)
        stored = save_part(directory, records::part_record(request));
    // The status is not busy yet, so taking the run out again is all there is to undo.
    if (!stored) {
        std::lock_guard guard{m_mutex};
        m_runs.erase(session_id);
        return stored.error();
    }
    set_status(session_id, directory, "busy");
    auto summary = compact_session(session, user.id, choice, false, run);
    {
        // The run is removed on success and failure alike, before idle is announced, so a listener
        // that reacts to idle does not find this finished run registered.
        std::lock_guard guard{m_mutex};
        m_runs.erase(session_id);
    }
    set_status(session_id, directory, "idle");
    if (!summary)
        return summary.error();
    // The model call failed but its message was stored. An abort publishes no session.error, being
    // a Stop rather than a fault, yet the caller still gets an ApiError, and session.idle is sent
    // either way.
    if (summary->has_error()) {
        const auto &error = summary->error;
        if (error.value("name", "") != "MessageAbortedError")
            m_bus.publish(directory, "session.error", {{"sessionID", session_id}, {"error", error}});
        m_bus.publish(directory, "session.idle", {{"sessionID", session_id}});
        return ApiError{400, error.value("name", "APIError"),
                        error.value("data", nlohmann::json::object()).value("message", "The summary failed")};
    }
    m_bus.publish(directory, "session.idle", {{"sessionID", session_id}});
    return Ok{};
}

}  // namespace fernwick
