#include "engine/services.hpp"
#include "engine/skills.hpp"
#include "engine/tools.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

#include <iostream>

namespace fernwick::routes {
namespace {

// Configured MCP servers; this engine does not run them, so each reports why.
nlohmann::json mcp_status(Services &services, const std::map<std::string, std::string> &overrides)
{
    nlohmann::json out = nlohmann::json::object();
    const auto servers = services.config.config().value("mcp", nlohmann::json::object());
    if (!servers.is_object())
        return out;
    for (const auto &[name, entry] : servers.items()) {
        const bool enabled = !entry.is_object() || entry.value("enabled", true);
        auto it = overrides.find(name);
        if (!enabled || (it != overrides.end() && it->second == "disabled"))
            out[name] = {{"status", "disabled"}};
        else
            out[name] = {{"status", "failed"}, {"error", "MCP servers are not supported by this engine yet"}};
    }
    return out;
}

nlohmann::json agents()
{
    auto agent = [](const std::string &name, const std::string &mode, const std::string &description, nlohmann::json permission) {
        return nlohmann::json{{"name", name}, {"description", description}, {"mode", mode}, {"builtIn", true}, {"native", true},
                              {"hidden", false}, {"options", nlohmann::json::object()}, {"permission", std::move(permission)},
                              {"tools", nlohmann::json::object()}};
    };
    return nlohmann::json::array({
        agent("build", "primary", "Works on the project: reads, edits and runs commands.", {{"edit", "ask"}, {"bash", "ask"}}),
        agent("plan", "primary", "Looks and plans without changing files.", {{"edit", "deny"}, {"bash", "deny"}}),
        agent("general", "subagent", "A helper for focused sub-tasks.", {{"edit", "ask"}, {"bash", "ask"}}),
    });
}

} // namespace

void add_extra_routes(Router &router, Services &services)
{
    auto mcp_overrides = std::make_shared<std::pair<std::mutex, std::map<std::string, std::string>>>();

    router.add("GET", "/mcp", [&services, mcp_overrides](Request &) {
        std::map<std::string, std::string> overrides;
        {
            std::lock_guard lock{mcp_overrides->first};
            overrides = mcp_overrides->second;
        }
        return json(mcp_status(services, overrides));
    });
    router.add("POST", "/mcp", [&services](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        auto name = required_string(*body, "name");
        if (!name)
            return error(name.error());
        if (!body->contains("config") || !(*body)["config"].is_object())
            return error(bad_request("Field `config` must be an object"));
        auto updated = services.config.patch({{"mcp", {{*name, (*body)["config"]}}}});
        if (!updated)
            return error(updated.error());
        return json(mcp_status(services, {}));
    });
    auto change = [&services, mcp_overrides](const std::string &state) {
        return [&services, mcp_overrides, state](Request &request) {
            const auto &name = request.param("name");
            const auto servers = services.config.config().value("mcp", nlohmann::json::object());
            if (!servers.is_object() || !servers.contains(name))
                return error(404, "NotFoundError", "No MCP server named " + name);
            {
                std::lock_guard lock{mcp_overrides->first};
                mcp_overrides->second[name] = state;
            }
            return json(true);
        };
    };
    router.add("POST", "/mcp/{name}/connect", change("connected"));
    router.add("POST", "/mcp/{name}/disconnect", change("disabled"));
    router.add("GET", "/experimental/resource", [](Request &) { return json(nlohmann::json::object()); });

    router.add("GET", "/command", [&services](Request &) {
        nlohmann::json out = nlohmann::json::array();
        const auto commands = services.config.config().value("command", nlohmann::json::object());
        if (commands.is_object())
            for (const auto &[name, entry] : commands.items())
                if (entry.is_object())
                    out.push_back({{"name", name}, {"description", entry.value("description", "")}, {"template", entry.value("template", "")},
                                   {"agent", entry.value("agent", "")}, {"model", entry.value("model", "")}, {"source", "command"}});
        for (const auto &skill : skills::list())
            out.push_back({{"name", skill.name}, {"description", skill.description}, {"template", skill.body}, {"source", "skill"}});
        return json(out);
    });

    router.add("GET", "/agent", [](Request &) { return json(agents()); });

    router.add("GET", "/skill", [](Request &) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto &skill : skills::list())
            out.push_back(skills::to_json(skill));
        return json(out);
    });
    router.add("POST", "/skill", [](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        auto name = required_string(*body, "name");
        if (!name)
            return error(name.error());
        auto description = required_string(*body, "description");
        if (!description)
            return error(description.error());
        auto content = required_string(*body, "content");
        if (!content)
            return error(content.error());
        auto created = skills::create(*name, *description, *content);
        if (!created)
            return error(created.error());
        return json(skills::to_json(*created));
    });

    router.add("GET", "/lsp", [](Request &) { return json(nlohmann::json::array()); });
    router.add("GET", "/formatter", [](Request &) { return json(nlohmann::json::array()); });

    router.add("POST", "/log", [](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        auto service = required_string(*body, "service");
        auto level = required_string(*body, "level");
        auto message = required_string(*body, "message");
        if (!service || !level || !message)
            return error(bad_request("Fields `service`, `level` and `message` are required strings"));
        std::cerr << "[" << *level << "] " << *service << ": " << *message << std::endl;
        return json(true);
    });

    router.add("GET", "/experimental/tool/ids", [](Request &) { return json(tool_names()); });
    router.add("GET", "/experimental/tool", [](Request &) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto &definition : tool_definitions())
            out.push_back({{"id", definition["function"]["name"]}, {"description", definition["function"]["description"]},
                           {"parameters", definition["function"]["parameters"]}});
        return json(out);
    });
}

} // namespace fernwick::routes
