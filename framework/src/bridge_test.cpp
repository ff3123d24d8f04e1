#include "bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "test_support.hpp"

namespace framework::bridge {
namespace {

TEST(PluginCommandName, SplitsPluginAndCommand)
{
    struct Case {
        std::string_view name;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"plugin:fs|read_text_file", std::pair{"fs", "read_text_file"}},
        {"plugin:clipboard-manager|read_text", std::pair{"clipboard-manager", "read_text"}},
        {"plugin:window|a|b", std::pair{"window", "a|b"}},  // the command keeps any later bar
        {"plugin:fs", std::nullopt},
        {"plugin:|read", std::nullopt},
        {"plugin:fs|", std::nullopt},
        {"ensure_server_ready", std::nullopt},
        {"Plugin:fs|read", std::nullopt},  // the prefix is case-sensitive
    };
    // The trace puts the case's name into a failure message, since all cases share the same
    // assertions.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.name});
        auto parsed = parse_plugin_command(c.name);
        // Must stop the test on a mismatch, because the lines below read the expected pair
        // whenever parsing succeeded.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->plugin, c.expected->first);
            EXPECT_EQ(parsed->command, c.expected->second);
        }
    }
}

// The near misses share the start of the app origin: a longer host and a port both continue
// "localhost" with something other than a slash.
TEST(AppOrigin, AcceptsOnlyTheAppSchemeOnLocalhost)
{
    const std::pair<std::string_view, bool> cases[] = {
        {"velmor-app://localhost/", true},
        {"velmor-app://localhost", true},
        {"velmor-app://localhost/index.html?x=1", true},
        {"velmor-app://localhost.evil.example/", false},
        {"velmor-app://localhost:8080/", false},
        {"velmor-app://other/", false},
        {"https://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto &[url, expected] : cases)
        EXPECT_EQ(is_app_origin(url), expected) << url;
}

// A plugin that records its calls and answers with the command it saw.
class EchoPlugin : public Plugin {
public:
    std::string_view name() const override { return "echo"; }
    // Offers one command for each outcome run_guarded knows: "unknown" returns false without
    // answering, "throws" raises, and anything else is answered. The command arrives without the
    // "plugin:echo|" part, which is why the expected JSON shows just "ping".
    bool handle(App &, std::string_view command, Invocation &call, Responder &responder) override
    {
        if (command == "unknown")
            return false;
        if (command == "throws")
            throw std::runtime_error("plugin failed");
        // Copied out because the invocation belongs to the dispatcher and is gone once the test
        // looks.
        seen_scopes_checked = call.scopes.checked;
        responder.resolve(Json{{"command", command}, {"args", call.args}});
        return true;
    }
    bool seen_scopes_checked{false};
};

struct DispatchCase {
    const char *name;
    CallSource source;
    std::string command;
    Json args;
    bool expect_value;
    std::string expect;  // JSON text of the value, or the rejection text
};

const CallSource main_page{"main", "main", "velmor-app://localhost/", true};

TEST(Dispatch, DecidesWhoAnswers)
{
    // An args entry of {} is a null Json, like nullptr, so those cases also pass through the step
    // that turns absent arguments into an object. Expected JSON lists "args" before "command"
    // because object keys are dumped in sorted order.
    const DispatchCase cases[] = {
        {"shell command", main_page, "greet", Json::object(), true, "\"hello\""},
        {"absent arguments become an object", main_page, "echo_args", nullptr, true, "{}"},
        {"unknown shell command", main_page, "no_such_command", {}, false, "Command no_such_command not found"},
        {"shell command that throws", main_page, "explode", {}, false, "boom"},
        {"arguments that are not an object", main_page, "greet", Json::array(), false,
         "invalid args `args` for command `greet`: expected an object"},
        {"granted plugin command", main_page, "plugin:echo|ping", Json{{"a", 1}}, true,
         R"({"args":{"a":1},"command":"ping"})"},
        {"plugin command refused by the grants", main_page, "plugin:fs|write_text_file", {}, false,
         "Command plugin:fs|write_text_file not allowed by ACL"},
        {"granted command of a missing plugin", main_page, "plugin:missing|run", {}, false,
         "Command plugin:missing|run not found"},
        {"command the plugin does not know", main_page, "plugin:echo|unknown", {}, false,
         "Command plugin:echo|unknown not found"},
        {"plugin command that throws", main_page, "plugin:echo|throws", {}, false, "plugin failed"},
        {"call from a frame inside the page", {"main", "main", "velmor-app://localhost/", false}, "greet", {}, false,
         "Command greet not allowed by ACL"},
        {"call from a foreign page", {"main", "main", "https://example.com/", true}, "plugin:echo|ping", {}, false,
         "Command plugin:echo|ping not allowed by ACL"},
        {"call from another window", {"other", "other", "velmor-app://localhost/", true}, "greet", {}, false,
         "Command greet not allowed by ACL"},
    };

    testing::FakeApp app;
    GrantSet grants;
    EchoPlugin echo;
    // Counts entries into the shell's handler, including those that throw or return false, so a
    // refused call can be shown not to have reached it.
    int shell_calls = 0;
    InvokeHandler handler = [&](App &, Invocation &call, Responder &responder) {
        ++shell_calls;
        if (call.command == "greet")
            responder.resolve("hello");
        else if (call.command == "echo_args")
            responder.resolve(call.args);
        else if (call.command == "explode")
            throw std::runtime_error("boom");
        else
            return false;
        return true;
    };
    Dispatcher dispatcher{app, grants,
                          [&](std::string_view name) -> Plugin * { return name == "echo" ? &echo : nullptr; }, handler,
                          [](const GrantSet &, std::string_view command, const CallOrigin &) -> Result<ResolvedScopes> {
                              // No plugin called "fs" can be found either, so the expected "not
                              // allowed" text shows that the check runs before the lookup.
                              // "plugin:missing|run" passes the check and so reaches the "not
                              // found" answer.
                              if (command.starts_with("plugin:fs|"))
                                  return Error{ErrorCode::Denied, command_not_allowed_text(command)};
                              return ResolvedScopes{{}, std::nullopt, true};
                          }};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Counting the answers catches a call that is answered twice, which the stored answer
        // alone would hide, as well as one that is not answered at all.
        int answers = 0;
        std::optional<Result<Json>> answer;
        int calls_before = shell_calls;
        dispatch(dispatcher, c.source, c.command, c.args, Responder([&](Result<Json> result) {
                     ++answers;
                     answer = std::move(result);
                 }));
        // The answer is read right after dispatch returns, which works because the handlers here
        // answer before they return. With no answer the optional would be empty, so the test must
        // stop here.
        ASSERT_EQ(answers, 1);
        ASSERT_EQ(answer->has_value(), c.expect_value) << (answer->has_value() ? (*answer)->dump() : answer->error().message);
        EXPECT_EQ(c.expect_value ? (**answer).dump() : answer->error().message, c.expect);
        // Covers the calls from an inner frame and from another window. Both ask for "greet",
        // which the handler would have answered, so an unchanged count shows the refusal came
        // first.
        if (!c.source.main_frame || c.source.window != "main") {
            EXPECT_EQ(shell_calls, calls_before) << "a refused call must run nothing";
        }
    }
    // The flag starts false and is set by the granted ping, so it proves that the result of the
    // check was moved into the invocation.
    EXPECT_TRUE(echo.seen_scopes_checked) << "plugins receive the scopes of the grant check";
}

}  // namespace
}  // namespace framework::bridge
