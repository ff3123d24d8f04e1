#pragma once

#include "engine_process.hpp"
#include "http_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace fernwick::testing {

// An engine in a temporary HOME whose default model is the scripted model service answering with
// `script` (see `model-service --script`), a project folder, and a client that speaks for that
// project. `permission` is the configuration's permission block, when a test needs one.
struct ScriptedEngine {
    explicit ScriptedEngine(const std::string &script, const std::string &permission = "")
    {
        model = std::make_unique<ModelServiceProcess>(home.path(), script);
        configure_scripted_provider(home, model->base_url(), permission);
        project = make_project(home);
        start();
    }

    // Starts the engine (again, after a stop or a kill) in the same HOME.
    void start()
    {
        engine = std::make_unique<EngineProcess>(home.path());
        EXPECT_TRUE(engine->wait_healthy());
        client = std::make_unique<HttpClient>("127.0.0.1", engine->port());
        client->set_header("x-fernwick-directory", project.string());
    }

    std::string new_session() { return client->post("/session", nlohmann::json::object()).json()["id"]; }

    // Sends a prompt to the build agent on the synchronous route; the answer comes when the turn ends.
    std::future<HttpResponse> prompt(const std::string &session, const std::string &text)
    {
        nlohmann::json body = {{"agent", "build"}, {"parts", {{{"type", "text"}, {"text", text}}}}};
        auto *c = client.get();
        return std::async(std::launch::async, [c, session, body] { return c->post("/session/" + session + "/message", body); });
    }

    nlohmann::json messages(const std::string &session) { return client->get("/session/" + session + "/message").json(); }

    TempHome home;
    std::filesystem::path project;
    std::unique_ptr<ModelServiceProcess> model;
    std::unique_ptr<EngineProcess> engine;
    std::unique_ptr<HttpClient> client;
};

} // namespace fernwick::testing
