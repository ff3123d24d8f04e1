/*
 * Checks the command list, the argument errors and the two ways a body can run. Most tests
 * register small bodies on a fresh CommandTable and go through a helper whose executor runs tasks
 * at once, so the outcome is complete when the helper returns. The test about threads supplies its
 * own executor, which only queues. The end of the file reads the page's TypeScript bindings with
 * regular expressions and compares names, order and argument keys with the C++ definitions; that
 * test needs VELMOR_SOURCE_DIR to be set.
 */
#include "commands/registry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace velmor::commands {
namespace {

using framework::Json;

// Keeps handled apart from answered, because an unknown command must give neither and a known one
// both. A JSON null result fills value with a null, which differs from an empty value.
struct Outcome {
    bool handled{false};
    bool answered{false};
    std::optional<Json> value;
    std::string error;
};

// The callback writes to a local by reference. That works because the executor runs the task on
// the spot and the bodies used here answer before they return; a body that answered later would
// write to a dead object.
Outcome call(const CommandTable &table, std::string_view name, const Json &args)
{
    Outcome outcome;
    outcome.handled = table.dispatch(
        nullptr, name, args,
        [&](framework::Result<Json> result) {
            outcome.answered = true;
            if (result)
                outcome.value = *result;
            else
                outcome.error = result.error().message;
        },
        [](std::function<void()> task) { task(); });
    return outcome;
}

TEST(CommandRegistry, ListsTheCommandsInRegistryOrder)
{
    const auto &definitions = command_definitions();
    // The count and the positions below are pinned, so adding, removing or moving a command means
    // changing these numbers along with the list. Index 12 guards the middle, where a swap would
    // leave both ends intact.
    ASSERT_EQ(definitions.size(), 30u);
    EXPECT_EQ(definitions.front().name, "kill_sidecar");
    EXPECT_EQ(definitions[12].name, "get_python_path");
    EXPECT_EQ(definitions.back().name, "write_memory_state");
    std::size_t sync = 0;
    for (const auto &definition : definitions)
        sync += definition.kind == Kind::Sync;
    EXPECT_EQ(sync, 14u);
}

struct RejectCase {
    std::string_view command;
    Json args;
    std::string_view error;
};

// Covers a missing key, a key in the wrong spelling and wrong types, with the full error text. The
// provider_id case shows that snake case is not accepted for providerId: it counts as missing, and
// the stray key itself goes unmentioned.
TEST(CommandDispatcher, RejectsBadArgumentsWithoutRunningTheBody)
{
    const RejectCase cases[] = {
        {"start_im_gateway", Json::object(),
         "invalid args `platform` for command `start_im_gateway`: command start_im_gateway missing required key platform"},
        {"start_im_gateway", Json{{"platform", 5}},
         "invalid args `platform` for command `start_im_gateway`: invalid type: integer `5`, expected a string"},
        {"update_provider_auth", Json{{"provider_id", "p"}, {"apiKey", "k"}},
         "invalid args `providerId` for command `update_provider_auth`: command update_provider_auth missing required key providerId"},
        {"update_provider_auth", Json{{"providerId", "p"}, {"apiKey", nullptr}},
         "invalid args `apiKey` for command `update_provider_auth`: invalid type: null, expected a string"},
        {"set_default_server_url", Json{{"url", true}},
         "invalid args `url` for command `set_default_server_url`: invalid type: boolean `true`, expected a string"},
        {"install_python_packages", Json{{"packages", "numpy"}},
         "invalid args `packages` for command `install_python_packages`: invalid type: string \"numpy\", expected a sequence"},
        {"install_python_packages", Json{{"packages", Json::array({"a", 1.5})}},
         "invalid args `packages` for command `install_python_packages`: invalid type: floating point `1.5`, expected a string"},
        {"set_im_config", Json{{"config", Json::object()}},
         "invalid args `config` for command `set_im_config`: invalid type: map, expected a string"},
    };
    CommandTable table;
    int runs = 0;
    for (const auto &c : cases) {
        table.set_async(c.command, [&](framework::App *, const Arguments &, Answer answer) {
            ++runs;
            answer(Json(nullptr));
        });
        // Replaces the asynchronous body that the lines above may have just set, so the
        // update_provider_auth cases go through the synchronous branch and the others through the
        // executor. Both branches must refuse before the body runs.
        table.set_sync("update_provider_auth", [&](framework::App *, const Arguments &) -> framework::Result<Json> {
            ++runs;
            return Json(nullptr);
        });
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.command} + " " + c.args.dump());
        auto outcome = call(table, c.command, c.args);
        EXPECT_TRUE(outcome.handled);
        EXPECT_TRUE(outcome.answered);
        EXPECT_EQ(outcome.error, c.error);
    }
    // Checked once at the end: a single run of either body in any case would show here.
    EXPECT_EQ(runs, 0);
}

TEST(CommandDispatcher, LeavesUnknownNamesUnhandled)
{
    CommandTable table;
    // The lookup is exact. An extra letter, a capital or an empty name must return false and leave
    // the answer uncalled, so the caller can still deal with the call.
    for (std::string_view name : {"kill_sidecars", "Kill_sidecar", "", "plugin:store|load"}) {
        auto outcome = call(table, name, Json::object());
        EXPECT_FALSE(outcome.handled) << name;
        EXPECT_FALSE(outcome.answered) << name;
    }
}

TEST(CommandDispatcher, DecodesArgumentsAndPassesBodyResultsUnchanged)
{
    CommandTable table;
    // Starts with a marker text so that nullopt further down proves the body ran and saw no url;
    // an empty start would pass even if it had never been called.
    std::optional<std::string> seen_url = "unset";
    table.set_async("set_default_server_url", [&](framework::App *, const Arguments &args, Answer answer) {
        seen_url = args.optional_text("url");
        answer(Json(nullptr));
    });
    table.set_sync("clear_velmor_auth", [](framework::App *, const Arguments &) -> framework::Result<Json> {
        return framework::Error{framework::ErrorCode::Io, "获取 HOME 失败: environment variable not found"};
    });
    table.set_async("install_python_packages", [](framework::App *, const Arguments &args, Answer answer) {
        auto list = args.text_list("packages");
        answer(Json(std::to_string(list.size())));
    });

    auto cleared = call(table, "set_default_server_url", Json::object());
    EXPECT_EQ(cleared.value, Json(nullptr));
    EXPECT_EQ(seen_url, std::nullopt);
    // The extra key must not cause an error, nor disturb the url that is passed along.
    call(table, "set_default_server_url", Json{{"url", "http://x"}, {"extra", 1}});
    EXPECT_EQ(seen_url, "http://x");
    // The message comes back exactly as the body returned it, with no prefix from the dispatcher
    // and its non-ASCII text whole.
    EXPECT_EQ(call(table, "clear_velmor_auth", Json::object()).error, "获取 HOME 失败: environment variable not found");
    EXPECT_EQ(call(table, "install_python_packages", Json{{"packages", Json::array({"a", "b"})}}).value, Json("2"));
}

TEST(CommandDispatcher, PendingBodiesNameTheirCommand)
{
    CommandTable table;
    // The markdown argument has to be valid, since arguments are checked before the pending answer
    // is given.
    auto outcome = call(table, "parse_markdown_command", Json{{"markdown", "# x"}});
    EXPECT_EQ(outcome.error, "Command parse_markdown_command is not available in this version of Velmor yet");
    EXPECT_EQ(table.pending().size(), command_definitions().size());
    table.set_sync("kill_sidecar", [](framework::App *, const Arguments &) -> framework::Result<Json> { return Json(nullptr); });
    // Registering one body takes exactly one name off the pending list.
    EXPECT_EQ(table.pending().size(), command_definitions().size() - 1);
}

TEST(CommandDispatcher, AsyncBodiesRunThroughTheExecutorUnlessTheirCallIsQuick)
{
    CommandTable table;
    table.set_async("ensure_server_ready", [](framework::App *, const Arguments &, Answer answer) { answer(Json(1)); });
    // A short list counts as quick here; the check sees the arguments before they are decoded.
    table.set_async(
        "install_python_packages",
        [](framework::App *, const Arguments &args, Answer answer) { answer(Json(args.text_list("packages").size())); },
        [](const Json &args) {
            // Looks at the key and its type before asking for the size, because this runs on
            // undecoded arguments. For packages = 5 it returns false, and the type error then
            // comes from the queued task.
            auto packages = args.find("packages");
            return packages != args.end() && packages->is_array() && packages->size() < 3;
        });
    struct Case {
        std::string_view command;
        Json args;
        bool here;
        std::string answer;
    };
    const Case cases[] = {
        {"ensure_server_ready", Json::object(), false, "1"},
        {"install_python_packages", Json{{"packages", {"a"}}}, true, "1"},
        {"install_python_packages", Json{{"packages", {"a", "b", "c"}}}, false, "3"},
        {"install_python_packages", Json{{"packages", 5}}, false,
         "invalid args `packages` for command `install_python_packages`: invalid type: integer `5`, expected a "
         "sequence"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.command} + " " + c.args.dump());
        // The executor only stores tasks, so the state between dispatch and the loop below shows
        // what ran on the calling thread.
        std::vector<std::function<void()>> queued;
        std::optional<std::string> answered;
        bool handled = table.dispatch(
            nullptr, c.command, c.args,
            [&](framework::Result<Json> result) { answered = result ? result->dump() : result.error().message; },
            [&](std::function<void()> task) { queued.push_back(std::move(task)); });
        EXPECT_TRUE(handled);
        EXPECT_EQ(queued.size(), c.here ? 0u : 1u);
        // A quick call must have answered before dispatch returned; a queued one must not have
        // answered yet. With the limit of 3 above, one package is answered here and three are
        // queued.
        EXPECT_EQ(answered.has_value(), c.here);
        // Running the queue by hand plays the worker's part. The answer must then be the same
        // whichever path was taken.
        for (auto &task : queued)
            task();
        EXPECT_EQ(answered, c.answer);
    }
}

}  // namespace
}  // namespace velmor::commands

namespace velmor::commands {
namespace {

// One call of the page's typed bindings: the command name and the keys of its argument object.
struct BoundCall {
    std::string name;
    std::vector<std::string> keys;
};

// Returns the calls in source order, which the comparison test relies on. A binding the first
// pattern doesn't recognise is left out, and then shows up there as a differing count.
std::vector<BoundCall> page_bindings(const std::string &source)
{
    // Each binding reads `invoke<Result>("name")` or `invoke<Result>("name", { key, other })`.
    static const std::regex call(R"re(invoke<[^>]*>\("([a-z_]+)"(?:,\s*\{([^}]*)\})?\))re");
    // The optional tail swallows a renamed value up to the next comma. In "providerId: x, apiKey"
    // this yields providerId and apiKey; without it, x would be taken for a key as well.
    static const std::regex key(R"(([A-Za-z_][A-Za-z0-9_]*)\s*(?::[^,]*)?)");
    std::vector<BoundCall> calls;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
        BoundCall bound{(*it)[1].str(), {}};
        // A named string, because the iterators below point into it for the whole inner loop. It
        // is empty when the call has no argument object, which gives no keys.
        const std::string keys = (*it)[2].str();
        for (auto k = std::sregex_iterator(keys.begin(), keys.end(), key); k != std::sregex_iterator(); ++k)
            bound.keys.push_back((*k)[1].str());
        calls.push_back(std::move(bound));
    }
    return calls;
}

TEST(CommandRegistry, PageBindingsListTheSameCommandsInTheSameOrderWithTheSameArguments)
{
    const char *root = std::getenv("VELMOR_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "VELMOR_SOURCE_DIR names the source tree";
    std::ifstream file(std::filesystem::path(root) / "desktop/src/bindings.ts");
    ASSERT_TRUE(file) << "desktop/src/bindings.ts is readable";
    const std::string source{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

    const auto bound = page_bindings(source);
    const auto &definitions = command_definitions();
    // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(bound.size(), definitions.size());
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        SCOPED_TRACE(std::string(definitions[i].name));
        EXPECT_EQ(bound[i].name, definitions[i].name);
        std::vector<std::string> expected;
        for (const auto &argument : definitions[i].arguments)
            expected.emplace_back(argument.key);
        // Compares the keys in order too, so two swapped arguments fail even though the page sends
        // them by name.
        EXPECT_EQ(bound[i].keys, expected);
    }
}

// Tests the pattern reader on a short inline text, without the source tree. It covers a call with
// no argument object, and one that mixes a renamed key with a shorthand key.
TEST(CommandRegistry, BindingReaderSeesNamesAndKeys)
{
    const auto calls = page_bindings(R"(a: () => invoke<null>("kill_sidecar"),
        b: (x: string, y: string) => invoke<null>("update_provider_auth", { providerId: x, apiKey }),)");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "kill_sidecar");
    EXPECT_TRUE(calls[0].keys.empty());
    EXPECT_EQ(calls[1].keys, (std::vector<std::string>{"providerId", "apiKey"}));
}

}  // namespace
}  // namespace velmor::commands
