#pragma once

#include "engine_process.hpp"
#include "http_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fernwick::testing {

// An engine in a temporary HOME serving a project folder (a git repository with one commit), and a
// client that speaks for that project. A test prepares the home or the project, then calls start().
struct ProjectEngine {
    // Starts the engine (again, after a stop or a kill) in the same HOME, `env` added to its
    // environment; false when it did not come up healthy.
    bool start(std::map<std::string, std::string> env = {})
    {
        engine = std::make_unique<EngineProcess>(home.path(), std::move(env));
        const bool healthy = engine->wait_healthy();
        client = std::make_unique<HttpClient>("127.0.0.1", engine->port());
        client->set_header("x-fernwick-directory", project.string());
        return healthy;
    }

    std::string new_session() { return client->post("/session", nlohmann::json::object()).json()["id"]; }

    TempHome home;
    std::filesystem::path project = make_project(home);
    std::unique_ptr<EngineProcess> engine;
    std::unique_ptr<HttpClient> client;
};

// A ProjectEngine whose default model is the scripted model service answering with `script` (see
// `model-service --script`). `settings` adds top-level fields to the configuration (a permission
// block, MCP servers) and `model` adds fields to the test model's entry (limits, variants).
struct ScriptedEngine : ProjectEngine {
    explicit ScriptedEngine(const std::string &script, const nlohmann::json &settings = nlohmann::json::object(),
                            const nlohmann::json &model_entry = nlohmann::json::object())
    {
        model = std::make_unique<ModelServiceProcess>(home.path(), script);
        configure_scripted_provider(home, model->base_url(), settings, model_entry);
        EXPECT_TRUE(start());
    }

    // The engine stops before the model service it talks to.
    ~ScriptedEngine()
    {
        client.reset();
        engine.reset();
    }

    // Sends `parts` to the build agent on the synchronous route; the answer comes when the turn ends.
    // `extra` adds fields to the request (a model, a variant).
    std::future<HttpResponse> prompt_parts(const std::string &session, const nlohmann::json &parts,
                                           const nlohmann::json &extra = nlohmann::json::object())
    {
        nlohmann::json body = {{"agent", "build"}, {"parts", parts}};
        body.update(extra);
        auto *c = client.get();
        return std::async(std::launch::async,
                          [c, session, body] { return c->post("/session/" + session + "/message", body); });
    }

    std::future<HttpResponse> prompt(const std::string &session, const std::string &text,
                                     const nlohmann::json &extra = nlohmann::json::object())
    {
        return prompt_parts(session, nlohmann::json::array({{{"type", "text"}, {"text", text}}}), extra);
    }

    nlohmann::json messages(const std::string &session)
    {
        return client->get("/session/" + session + "/message").json();
    }

    // What the engine sent to the model, oldest first.
    nlohmann::json requests() const { return HttpClient{"127.0.0.1", model->port()}.get("/v1/requests").json(); }

    std::unique_ptr<ModelServiceProcess> model;
};

// The whole of a file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path &file)
{
    std::ifstream in{file, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

// The tool parts of a session's messages, of one tool when `tool` names it.
inline std::vector<nlohmann::json> tool_parts(const nlohmann::json &messages, const std::string &tool = {})
{
    std::vector<nlohmann::json> out;
    for (const auto &message : messages)
        for (const auto &part : message["parts"])
            if (part["type"] == "tool" && (tool.empty() || part["tool"] == tool))
                out.push_back(part);
    return out;
}

}  // namespace fernwick::testing
