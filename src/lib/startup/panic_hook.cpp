/*
 * Turns fatal errors into a panic line on standard error and then ends the process. Uncaught
 * exceptions come through the terminate handler and end in SIGABRT, fatal signals are raised again
 * with their default action, and panic() leaves with status 101. run_on_big_stack catches on its
 * own thread instead, so the waiting caller can add the name of the task before it exits with 101.
 */
#include "startup/panic_hook.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <pthread.h>
#include <unistd.h>

namespace velmor::startup {

namespace {

void write_stderr(const std::string &text)
{
    // Flushing stdout first keeps earlier buffered output ahead of the panic line when both go to
    // the same place.
    std::fflush(stdout);
    std::size_t written = 0;
    // A write may take only part of the text, so the loop goes on from there; an error or a zero
    // count ends it.
    while (written < text.size()) {
        ssize_t count = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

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

namespace {

constexpr std::size_t big_stack_bytes = 8 * 1024 * 1024;

struct BigStackJob {
    const std::function<void()> *work;
    bool failed{false};
};

void *run_big_stack_job(void *raw)
{
    auto *job = static_cast<BigStackJob *>(raw);
    // An exception leaving a thread function would end in std::terminate, so it is caught here and
    // reported to the joining thread through `failed`.
    try {
        (*job->work)();
    } catch (...) {
        write_stderr(panic_line(current_exception_message(), nullptr));
        job->failed = true;
    }
    return nullptr;
}

void on_terminate()
{
    write_stderr(panic_line(current_exception_message(), nullptr));
    // Without this reset, abort() would enter on_fatal_signal and print a second line, "aborted".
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
    // With the default action back in place, the parent process sees the real signal as the cause
    // of the end.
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

void run_on_big_stack(const std::string &task, const std::function<void()> &work)
{
    // The job lives in this stack frame, which holds because the join comes before the return; the
    // join also makes `failed` readable here without a lock.
    BigStackJob job{&work};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, big_stack_bytes);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, run_big_stack_job, &job) != 0)
        panic("unable to create thread with 8MiB stack");
    // Linux limits a thread name to 15 characters plus the NUL; this one has 14.
    pthread_setname_np(thread, "velmor-context");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (job.failed) {
        write_stderr(task + " panicked during its creation\n");
        std::_Exit(101);
    }
}

void panic(const std::string &message, std::source_location location)
{
    write_stderr(panic_line(message, &location));
    std::_Exit(101);
}

}  // namespace velmor::startup
