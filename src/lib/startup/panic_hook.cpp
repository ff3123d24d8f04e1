#include "startup/panic_hook.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace velmor::startup {

namespace {

void write_stderr(const std::string &text)
{
    std::fflush(stdout);
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

std::string current_exception_message()
{
    auto error = std::current_exception();
    if (!error)
        return "Unknown panic";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return exception.what();
    } catch (const std::string &text) {
        return text;
    } catch (const char *text) {
        return text ? text : "Unknown panic";
    } catch (...) {
        return "Unknown panic";
    }
}

void on_terminate()
{
    write_stderr(panic_line(current_exception_message(), nullptr));
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

// Only async-signal-safe calls here: a fixed text per signal, then the default action.
void on_fatal_signal(int number)
{
    const char *name = number == SIGSEGV ? "segmentation fault"
                       : number == SIGBUS ? "bus error"
                       : number == SIGFPE ? "arithmetic error"
                       : number == SIGILL ? "illegal instruction"
                                          : "aborted";
    const char prefix[] = "Velmor panic: ";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, name, std::strlen(name));
    (void)!::write(STDERR_FILENO, "\n", 1);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

}  // namespace

std::string panic_line(const std::string &message, const std::source_location *location)
{
    std::string line = "Velmor panic: " + message;
    if (location)
        line += " at " + std::string{location->file_name()} + ":" + std::to_string(location->line()) + ":" +
                std::to_string(location->column());
    return line + "\n";
}

void install_panic_hook()
{
    std::set_terminate(on_terminate);
    for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(number, on_fatal_signal);
}

void panic(const std::string &message, std::source_location location)
{
    write_stderr(panic_line(message, &location));
    std::_Exit(101);
}

}  // namespace velmor::startup
