#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/plugins/shell.hpp"

// The process half of the shell facility: start a program with pipes and watch it end.
namespace framework::shell::detail {

enum class Stream { Stdout, Stderr };

// How the reader thread reports a child. Both functions run on that thread, never together.
struct Sink {
    std::function<void(Stream stream, std::string_view bytes)> on_bytes;
    std::function<void(std::string_view message)> on_error;
    // Last call: exit status (code) or the signal that ended the child.
    std::function<void(std::optional<int> code, std::optional<int> signal)> on_exit;
};

enum class Input { Pipe, Null };

Result<std::shared_ptr<Child>> spawn_process(const CommandSpec &spec, Input input, Sink sink);

// Cuts a byte stream into lines; a line that grows past `max_line_bytes` is handed on in parts,
// so a program that never writes a newline cannot grow our memory without bound.
class LineSplitter {
public:
    static constexpr std::size_t max_line_bytes = 1 << 20;

    void feed(std::string_view bytes, const std::function<void(std::string)> &emit);
    void finish(const std::function<void(std::string)> &emit);

private:
    std::string m_pending;
};

// The text as valid UTF-8: broken sequences become U+FFFD, so lines can always go into JSON.
std::string valid_utf8(std::string_view bytes);

}  // namespace framework::shell::detail
