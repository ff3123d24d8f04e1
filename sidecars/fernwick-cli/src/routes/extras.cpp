/*
 * Registers the smaller routes: MCP servers, commands, agents, skills, client log lines and tool
 * descriptions. The MCP handlers work through the shared services, storing a server's entry in the
 * configuration before connecting it, while agents, skills and tools are answered without them.
 * Handlers that take a body check it field by field and return at the first error, before anything
 * is changed. A few addresses answer with a fixed empty object or list.
 */
#include "engine/services.hpp"
#include "engine/skills.hpp"
#include "engine/tools.hpp"
#include "routes/helpers.hpp"
#include "routes/routes.hpp"

#include <iostream>

namespace fernwick::routes {
namespace {

// The list is fixed and does not depend on the configuration. The agents differ in name, mode,
// description and permissions: "plan" denies both editing and bash, where the other two ask first.
nlohmann::json agents()
{
    auto agent = [](const std::string &name, const std::string &mode, const std::string &description,
                    nlohmann::json permission) {
        // Each pair in the braces becomes a key and its value, because nlohmann::json reads a list
        // of two-element lists that start with a string as an object. The permission argument
        // relies on the same rule.
        return nlohmann::json{{"name", name},
                              {"description", description},
                              {"mode", mode},
                              {"builtIn", true},
                              {"native", true},
                              {"hidden", false},
                              {"options", nlohmann::json::object()},
                              {"permission", std::move(permission)},
                              {"tools", nlohmann::json::object()}};
    };
    return nlohmann::json::array({
        agent("build", "primary", "Works on the project: reads, edits and runs commands.",
              {{"edit", "ask"}, {"bash", "ask"}}),
        agent("plan", "primary", "Looks and plans without changing files.", {{"edit", "deny"}, {"bash", "deny"}}),
        agent("general", "subagent", "A helper for focused sub-tasks.", {{"edit", "ask"}, {"bash", "ask"}}),
    });
}

}  // namespace

void add_extra_routes(Router &router, Services &services)
{
    router.add("GET", "/mcp", [&services](Request &) { return json(services.mcp->status()); });
    router.add("POST", "/mcp", [&services](Request &request) {
        auto body = body_object(request, false);
        if (!body)
            return error(body.error());
        auto name = required_string(*body, "name");
        if (!name)
            return error(name.error());
        // The key is tested first because [] on a JSON object that is not const would add a null
        // entry for a missing key.
        if (!body->contains("config") || !(*body)["config"].is_object())
            return error(bad_request("Field `config` must be an object"));
        // Checked here because value("enabled", true) below throws when the key is present with
        // another type. A missing key is fine and counts as enabled.
        if (const auto &config = (*body)["config"]; config.contains("enabled") && !config["enabled"].is_boolean())
            return error(bad_request("Field `config.enabled` must be a boolean"));
        // A replaced entry takes effect on the next connection.
        (void)services.mcp->disconnect(*name);
        // The patch names just this server: for the name "docs" it is {"mcp": {"docs": {...}}}. It
        // must be stored before the connect below, which is given only the name.
        auto updated = services.config.patch({{"mcp", {{*name, (*body)["config"]}}}});
        if (!updated)
            return error(updated.error());
        // The result of connecting is dropped on purpose of the answer's shape: a server that
        // fails to connect does not fail the request, and the caller reads the outcome from the
        // status list.
        if ((*body)["config"].value("enabled", true))
            (void)services.mcp->connect(*name);
        return json(services.mcp->status());
    });
    router.add("POST", "/mcp/{name}/connect", [&services](Request &request) {
        // The name comes from the address, and a failed connect is reported as an error here,
        // unlike when a server is added.
        if (auto done = services.mcp->connect(request.param("name")); !done)
            return error(done.error());
        return json(true);
    });
    router.add("POST", "/mcp/{name}/disconnect", [&services](Request &request) {
        if (auto done = services.mcp->disconnect(request.param("name")); !done)
            return error(done.error());
        return json(true);
    });
    router.add("GET", "/experimental/resource", [](Request &) { return json(nlohmann::json::object()); });

    router.add("GET", "/command", [&services](Request &) {
        nlohmann::json out = nlohmann::json::array();
        // Configured commands come first and skills follow. A "command" setting that is not an
        // object, or an entry in it that is not one, is passed over rather than failing the list.
        const auto commands = services.config.config().value("command", nlohmann::json::object());
        if (commands.is_object())
            for (const auto &[name, entry] : commands.items())
                if (entry.is_object())
                    out.push_back({{"name", name},
                                   {"description", entry.value("description", "")},
                                   {"template", entry.value("template", "")},
                                   {"agent", entry.value("agent", "")},
                                   {"model", entry.value("model", "")},
                                   {"source", "command"}});
        // A skill's body serves as its template. Nothing removes duplicates, so a command and a
        // skill of one name are both listed, and `source` tells them apart.
        for (const auto &skill : skills::list())
            out.push_back({{"name", skill.name},
                           {"description", skill.description},
                           {"template", skill.body},
                           {"source", "skill"}});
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
        // All three fields are read before the test, so one message covers whichever is missing.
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
        // Lifts name, description and parameters out of the nested "function" object into one flat
        // entry per tool, with the name sent as `id`.
        for (const auto &definition : tool_definitions())
            out.push_back({{"id", definition["function"]["name"]},
                           {"description", definition["function"]["description"]},
                           {"parameters", definition["function"]["parameters"]}});
        return json(out);
    });
}

}  // namespace fernwick::routes
