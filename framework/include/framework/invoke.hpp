#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/grants.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

namespace framework {

class App;

// One page call: `invoke(command, args)`.
struct Invocation {
    std::string command;      // full name, such as "ensure_server_ready" or "plugin:store|load"
    Json args;                // always an object (an absent argument object becomes {})
    std::string window;       // calling window's label
    std::string webview;      // calling web view's label
    ResolvedScopes scopes;    // filled for plugin commands that passed the grant check
};

// Answers one page call exactly once. Copyable and callable from any thread: the answer hops
// to the main thread by itself. A responder dropped without an answer rejects the call with
// "command was cancelled", so the page never waits forever.
class Responder {
public:
    using Sink = std::function<void(Result<Json>)>;
    explicit Responder(Sink sink);
    Responder() = default;

    void resolve(Json value) const;
    void reject(std::string message) const;
    void answer(Result<Json> result) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The shell's own command handler: answers and returns true when it knows the command,
// returns false (and leaves the responder untouched) when it does not.
using InvokeHandler = std::function<bool(App &, Invocation &, Responder &)>;

// The page-call texts shared by every dispatcher, with the command name in place.
std::string command_not_found_text(std::string_view command);           // "Command {} not found"
std::string command_not_allowed_text(std::string_view command);         // "Command {} not allowed by ACL"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace framework
