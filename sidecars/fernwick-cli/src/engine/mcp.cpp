// The configured MCP servers: their connections, status, and the tools they offer the model.
#include "engine/mcp.hpp"
#include "engine/mcp_transport.hpp"

#include <optional>

namespace fernwick::mcp {
namespace {

using namespace detail;

// Connects to the configured MCP servers, keeps each one's status and tool list, and passes the
// model's tool calls on to them. `start` runs one background attempt per enabled server through
// `connect_now`, which `connect` also uses later. The attempts and the public methods share
// `m_servers`, guarded by `m_mutex`, and `m_changed` is signalled when an attempt or the first
// round ends. Transports are called and closed with the lock released, so a slow server does not
// hold up the others. A tool call looks up its server by model name, asks for permission, sends
// `tools/call` and turns the answer into text.
constexpr auto call_timeout = std::chrono::minutes(5);

// The limit for one request while connecting, not for the whole handshake. Integers from 1 to
// 600000 are taken as milliseconds, so 30000 gives 30 seconds; 0, 700000, 1500.5 or a string falls
// back to `default_timeout`.
std::chrono::milliseconds entry_timeout(const nlohmann::json &entry)
{
    if (entry.is_object() && entry.contains("timeout") && entry["timeout"].is_number_integer()) {
        const auto ms = entry["timeout"].get<long long>();
        if (ms > 0 && ms <= 600'000)
            return std::chrono::milliseconds(ms);
    }
    return default_timeout;
}

// Only a literal `false` switches a server off; a missing or null `enabled` leaves it on. An entry
// that is not an object also counts as enabled, so `connect_now` gets to report it as failed
// instead of it silently staying disabled.
bool enabled(const nlohmann::json &entry)
{
    return !entry.is_object() || !entry.contains("enabled") || entry["enabled"] != false;
}

// Values that are not strings are dropped one by one, so a number among the environment variables
// or headers does not lose the rest. A missing or non-object `key` gives an empty map.
std::map<std::string, std::string> string_map(const nlohmann::json &entry, const char *key)
{
    std::map<std::string, std::string> out;
    if (entry.is_object() && entry.contains(key) && entry[key].is_object())
        for (const auto &[name, value] : entry[key].items())
            if (value.is_string())
                out[name] = value.get<std::string>();
    return out;
}

}  // namespace

std::string model_tool_name(const std::string &server, const std::string &tool)
{
    std::string name = server + "_" + tool;
    // Replacement goes byte by byte: server "my.server" with tool "read file" becomes
    // "my_server_read_file". The cast is needed because `std::isalnum` is undefined for negative
    // `char` values.
    for (auto &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    if (name.size() > 64)
        name.resize(64);
    return name;
}

// Pieces are joined with line breaks, so text items "a" and "b" give "a\nb". Binary content is not
// passed on: an image becomes a marker such as "[image image/png]", and a resource without text is
// shown by its URI. Item types not handled here appear as raw JSON.
std::string content_text(const nlohmann::json &result)
{
    std::string out;
    if (result.contains("content") && result["content"].is_array()) {
        for (const auto &item : result["content"]) {
            if (!item.is_object())
                continue;
            const std::string type = item.value("type", "");
            std::string piece;
            if (type == "text")
                piece = item.value("text", "");
            else if (type == "resource" && item.contains("resource") && item["resource"].is_object())
                piece =
                    item["resource"].value("text", "[resource " + item["resource"].value("uri", std::string{}) + "]");
            else if (type == "image" || type == "audio")
                piece = "[" + type + " " + item.value("mimeType", std::string{}) + "]";
            else
                piece = item.dump();
            if (!out.empty())
                out += "\n";
            out += piece;
        }
    }
    // Structured output serves only as a fallback, since showing it beside text content could give
    // the model the same answer twice.
    if (out.empty() && result.contains("structuredContent"))
        out = result["structuredContent"].dump();
    return out;
}

// ---- the manager

Manager::Manager(ConfigStore &config) : m_config{config} {}

Manager::~Manager()
{
    shutdown();
}

// The result is an object even when `mcp` is missing or has another type, so callers can use
// `items` and `contains` on it without checking.
nlohmann::json Manager::configured() const
{
    auto servers = m_config.config().value("mcp", nlohmann::json::object());
    return servers.is_object() ? servers : nlohmann::json::object();
}

void Manager::start()
{
    {
        std::lock_guard lock{m_mutex};
        if (m_started)
            return;
        // Set under the lock so that a second call returns before it can assign to `m_starter`;
        // assigning to a joinable thread would terminate the process.
        m_started = true;
    }
    m_starter = std::thread([this] {
        std::vector<std::thread> workers;
        const auto servers = configured();
        // Each server gets its own thread, so the round lasts as long as the slowest one rather
        // than the sum. `name` and `entry` are captured by value because the worker outlives the
        // loop step.
        for (const auto &[name, entry] : servers.items())
            if (enabled(entry))
                workers.emplace_back([this, name, entry] { connect_now(name, entry); });
        // The joins come before the lock is taken, because the workers need `m_mutex` to store
        // their outcome.
        for (auto &worker : workers)
            worker.join();
        std::lock_guard lock{m_mutex};
        m_initial_done = true;
        m_changed.notify_all();
    });
}

void Manager::shutdown()
{
    // Joining first waits for the whole initial round, so none of its workers can add a transport
    // after the map has been emptied. A second call, such as the destructor's after an explicit
    // shutdown, finds no thread to join and no servers left from the first.
    if (m_starter.joinable())
        m_starter.join();
    std::map<std::string, Server> servers;
    {
        std::lock_guard lock{m_mutex};
        servers.swap(m_servers);
    }
    for (auto &[name, server] : servers)
        if (server.transport)
            server.transport->close();
}

void Manager::wait_initial()
{
    // Without a `start` there is no round to wait for, so this returns at once. Otherwise it waits
    // at most 60 seconds and then lets the caller go on with whatever servers are ready.
    std::unique_lock lock{m_mutex};
    if (!m_started)
        return;
    m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_initial_done; });
}

void Manager::notice_ended(std::vector<std::shared_ptr<Transport>> &closed)
{
    for (auto &[name, server] : m_servers) {
        if (server.status != "connected" || !server.transport)
            continue;
        auto reason = server.transport->ended();
        if (!reason)
            continue;
        // Leaving the "connected" state and moving the transport out means a lost connection is
        // handed over only once. Clearing the tools also stops them from being offered.
        server.status = "failed";
        server.error = *reason;
        server.tools.clear();
        closed.push_back(std::move(server.transport));
    }
}

namespace {

// Call this without `m_mutex`: closing can take time, as the HTTP transport sends a request to end
// its session.
void close_all(std::vector<std::shared_ptr<Transport>> &closed)
{
    for (auto &transport : closed)
        transport->close();
    closed.clear();
}

}  // namespace

void Manager::connect_now(const std::string &name, const nlohmann::json &entry)
{
    std::vector<std::shared_ptr<Transport>> ended;
    {
        // `m_servers[name]` creates a disabled record on first use, so the wait also works for a
        // server that was never tried.
        std::unique_lock lock{m_mutex};
        // One connection attempt per server at a time; a second caller waits for the first.
        m_changed.wait(lock, [&] { return !m_servers[name].connecting; });
        // Looking for ended connections first keeps a server that has exited from passing the
        // "connected" check below, so connecting again restarts it.
        notice_ended(ended);
        if (m_servers[name].status == "connected")
            return;
        // Claims the attempt before the lock is released. Each return below goes through `finish`,
        // which clears the flag; left set, it would block later `connect` and `disconnect` calls
        // for this server forever.
        m_servers[name].connecting = true;
    }
    close_all(ended);
    // Stores the whole outcome under one lock, so readers never see a new status with the old
    // tools or transport, then wakes the callers waiting on this server.
    auto finish = [&](std::string status, std::string error, std::shared_ptr<Transport> transport,
                      std::vector<ServerTool> tools) {
        std::lock_guard lock{m_mutex};
        auto &server = m_servers[name];
        server.status = std::move(status);
        server.error = std::move(error);
        server.transport = std::move(transport);
        server.tools = std::move(tools);
        server.connecting = false;
        m_changed.notify_all();
    };

    const std::string type = entry.is_object() ? entry.value("type", std::string{}) : std::string{};
    std::shared_ptr<Transport> transport;
    if (type == "local") {
        std::vector<std::string> command;
        if (entry.contains("command") && entry["command"].is_array())
            for (const auto &part : entry["command"])
                if (part.is_string())
                    command.push_back(part.get<std::string>());
        auto started = start_stdio(command, string_map(entry, "environment"), entry.value("cwd", std::string{}));
        if (!started)
            return finish("failed", started.error().message, nullptr, {});
        transport = std::move(*started);
    } else if (type == "remote") {
        const std::string url = entry.value("url", std::string{});
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
            return finish("failed", "A remote MCP server needs an http or https `url`", nullptr, {});
        transport = open_http(url, string_map(entry, "headers"));
    } else {
        return finish("failed", "Unknown MCP server type: " + (type.empty() ? std::string{"(none)"} : type), nullptr,
                      {});
    }

    const auto timeout = entry_timeout(entry);
    // The protocol requires `initialize` to be the first request, and the
    // `notifications/initialized` message after its answer before normal requests such as
    // `tools/list`.
    auto init = transport->request("initialize",
                                   {{"protocolVersion", protocol_version},
                                    {"capabilities", nlohmann::json::object()},
                                    {"clientInfo", {{"name", "fernwick"}, {"version", FERNWICK_VERSION}}}},
                                   timeout);
    if (!init) {
        transport->close();
        // The error name is the only thing that tells a server wanting authorization from a broken
        // one, so transports must keep using it for that case.
        const bool auth = init.error().name == "NeedsAuthError";
        return finish(auth ? "needs_auth" : "failed", init.error().message, nullptr, {});
    }
    transport->notify("notifications/initialized", nlohmann::json::object());

    std::vector<ServerTool> tools;
    nlohmann::json cursor;
    // The page limit ends the loop for a server that keeps returning a cursor. The first request
    // carries none, because `cursor` starts as null; a missing or empty `nextCursor` marks the
    // last page.
    for (int page = 0; page < 50; ++page) {
        nlohmann::json params = nlohmann::json::object();
        if (cursor.is_string())
            params["cursor"] = cursor;
        auto listed = transport->request("tools/list", params, timeout);
        if (!listed) {
            transport->close();
            return finish("failed", listed.error().message, nullptr, {});
        }
        if (listed->contains("tools") && (*listed)["tools"].is_array())
            for (const auto &tool : (*listed)["tools"]) {
                if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string())
                    continue;
                const std::string tool_name = tool["name"];
                // A missing or malformed schema becomes a bare object schema, so the tool is still
                // offered with a valid `parameters` value.
                auto schema = tool.value("inputSchema", nlohmann::json{{"type", "object"}});
                if (!schema.is_object())
                    schema = {{"type", "object"}};
                const auto model_name = model_tool_name(name, tool_name);
                // Both names are kept: `call` finds the tool by the model's name but must send the
                // server its own.
                tools.push_back({tool_name,
                                 model_name,
                                 {{"type", "function"},
                                  {"function",
                                   {{"name", model_name},
                                    {"description", tool.value("description", tool_name)},
                                    {"parameters", schema}}}}});
            }
        cursor = listed->value("nextCursor", nlohmann::json{});
        if (!cursor.is_string() || cursor.get<std::string>().empty())
            break;
    }
    // The server becomes "connected" only after all its pages are read, so a partial tool list is
    // never offered.
    finish("connected", "", std::move(transport), std::move(tools));
}

nlohmann::json Manager::status()
{
    wait_initial();
    const auto servers = configured();
    nlohmann::json out = nlohmann::json::object();
    std::vector<std::shared_ptr<Transport>> ended;
    std::unique_lock lock{m_mutex};
    notice_ended(ended);
    // The current configuration decides what is listed: a server removed from it is left out, and
    // one never tried shows as disabled.
    for (const auto &[name, entry] : servers.items()) {
        auto it = m_servers.find(name);
        if (it == m_servers.end() || (it->second.status == "disabled" && !it->second.connecting)) {
            out[name] = {{"status", "disabled"}};
            continue;
        }
        nlohmann::json record = {{"status", it->second.status}};
        if (!it->second.error.empty())
            record["error"] = it->second.error;
        out[name] = record;
    }
    lock.unlock();
    close_all(ended);
    return out;
}

Result<Ok> Manager::connect(const std::string &name)
{
    const auto servers = configured();
    if (!servers.contains(name))
        return not_found("NotFoundError", "No MCP server named " + name);
    // Success means only that the attempt is over. `enabled` is not checked here, so a server
    // switched off in the configuration can still be connected by hand.
    connect_now(name, servers[name]);
    return Ok{};
}

Result<Ok> Manager::disconnect(const std::string &name)
{
    if (!configured().contains(name))
        return not_found("NotFoundError", "No MCP server named " + name);
    std::shared_ptr<Transport> transport;
    {
        std::unique_lock lock{m_mutex};
        // Waits out a running attempt, whose `finish` would otherwise overwrite "disabled" with
        // its own outcome.
        m_changed.wait(lock, [&] { return !m_servers[name].connecting; });
        auto &server = m_servers[name];
        transport = std::move(server.transport);
        server.status = "disabled";
        server.error.clear();
        server.tools.clear();
    }
    if (transport)
        transport->close();
    return Ok{};
}

nlohmann::json Manager::tool_definitions()
{
    wait_initial();
    nlohmann::json out = nlohmann::json::array();
    std::vector<std::shared_ptr<Transport>> ended;
    {
        std::lock_guard lock{m_mutex};
        notice_ended(ended);
        for (const auto &[name, server] : m_servers)
            if (server.status == "connected")
                for (const auto &tool : server.tools)
                    out.push_back(tool.definition);
    }
    close_all(ended);
    return out;
}

// Does not wait for the initial round, so the tool of a server that is still connecting gives
// false.
bool Manager::owns_tool(const std::string &model_name)
{
    std::lock_guard lock{m_mutex};
    for (const auto &[name, server] : m_servers)
        if (server.status == "connected")
            for (const auto &tool : server.tools)
                if (tool.model_name == model_name)
                    return true;
    return false;
}

Result<ToolResult> Manager::call(const std::string &model_name, const nlohmann::json &input, ToolContext &context)
{
    std::shared_ptr<Transport> transport;
    std::string server_name, tool_name;
    {
        std::lock_guard lock{m_mutex};
        for (const auto &[name, server] : m_servers)
            if (server.status == "connected")
                for (const auto &tool : server.tools)
                    if (tool.model_name == model_name) {
                        // Copying the shared pointer keeps the transport alive after the lock is
                        // released, even if `disconnect` drops the manager's reference during the
                        // call.
                        transport = server.transport;
                        server_name = name;
                        tool_name = tool.name;
                    }
    }
    if (!transport)
        return ApiError{400, "ToolError", "The MCP tool " + model_name + " is not connected"};
    // Permission is asked before anything is sent, so a refused call never reaches the server.
    if (context.ask) {
        auto allowed = context.ask(model_name, {"*"}, {{"server", server_name}, {"tool", tool_name}, {"input", input}});
        if (!allowed)
            return allowed.error();
    }
    auto result =
        transport->request("tools/call", {{"name", tool_name}, {"arguments", input}}, call_timeout, context.abort);
    // An abort keeps its own error so callers can tell it from a failure; other transport errors
    // become a `ToolError`.
    if (!result)
        return result.error().name == "MessageAbortedError" ? result.error()
                                                            : ApiError{500, "ToolError", result.error().message};
    const auto text = content_text(*result);
    // A tool's own failure arrives inside a successful JSON-RPC answer, so it has to be checked
    // apart from the transport error above.
    if (result->value("isError", false))
        return ApiError{500, "ToolError", text.empty() ? "The MCP tool failed" : text};
    return ToolResult{text, server_name + " · " + tool_name, {{"server", server_name}, {"tool", tool_name}}};
}

}  // namespace fernwick::mcp
