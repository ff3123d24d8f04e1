#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "framework/result.hpp"

namespace framework {
class App;
}

// The 26 shell commands the page may call, their argument decoding and their dispatch.
namespace velmor::commands {

enum class ArgType { Text, OptionalText, TextList, Boolean };

struct ArgumentDefinition {
    std::string_view key;  // the page's camelCase key
    ArgType type;
};

enum class Kind { Sync, Async };

struct CommandDefinition {
    std::string_view name;
    Kind kind;
    std::vector<ArgumentDefinition> arguments;
    std::string_view result_type;
    std::string_view doc;  // exact, with its leading blanks; empty for most commands
};

// The commands in registry order, as the typed-binding layer records them.
const std::vector<CommandDefinition> &command_definitions();
const CommandDefinition *find_definition(std::string_view name);

// The page's arguments read by their definitions, in definition order.
struct Arguments {
    std::map<std::string, framework::Json> values;  // key -> decoded value (null for an absent optional)
    const std::string &text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::vector<std::string> text_list(std::string_view key) const;
    bool boolean(std::string_view key) const;
};

// Reads `args` for `definition`; the error is the page's "invalid args ..." text. The values are
// moved out of `args`, so a long text is not copied on its way to the body.
framework::Result<Arguments> decode_arguments(const CommandDefinition &definition, framework::Json args);

using Answer = std::function<void(framework::Result<framework::Json>)>;
using SyncBody = std::function<framework::Result<framework::Json>(framework::App *app, const Arguments &)>;
using AsyncBody = std::function<void(framework::App *app, const Arguments &, Answer answer)>;
using Executor = std::function<void(std::function<void()>)>;
// Tells from a call's arguments that its asynchronous body is quick enough to run on the calling
// thread: handing it to a worker and its answer back costs two thread wake-ups.
using RunsHere = std::function<bool(const framework::Json &args)>;

// The text a command answers while its body belongs to a part of the product not built yet.
std::string pending_text(std::string_view name);

// The bodies behind the definitions. Every command starts with the pending answer.
class CommandTable {
public:
    CommandTable();

    void set_sync(std::string_view name, SyncBody body);
    void set_async(std::string_view name, AsyncBody body, RunsHere runs_here = nullptr);

    // Answers the call once and returns true for a known command; false leaves `answer` unused.
    // Synchronous bodies run on the calling thread, asynchronous ones through `executor`, except
    // where their `runs_here` says the call is quick.
    bool dispatch(framework::App *app, std::string_view name, framework::Json args, Answer answer,
                  const Executor &executor) const;

    // The commands still answering with the pending text.
    std::vector<std::string_view> pending() const;

private:
    struct Entry {
        const CommandDefinition *definition;
        SyncBody sync;
        AsyncBody async;
        RunsHere runs_here;
        bool pending{true};
    };
    std::map<std::string, Entry, std::less<>> m_entries;
};

}  // namespace velmor::commands
