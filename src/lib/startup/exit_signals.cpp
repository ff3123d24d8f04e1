#include "startup/exit_signals.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace velmor::startup {

namespace {

int wake_pipe[2] = {-1, -1};

void on_exit_signal(int number)
{
    unsigned char byte = static_cast<unsigned char>(number);
    (void)!::write(wake_pipe[1], &byte, 1);
}

}  // namespace

void route_exit_signals(std::function<void()> on_signal, std::function<void(int)> on_repeat)
{
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0)
        return;
    std::thread([on_signal = std::move(on_signal), on_repeat = std::move(on_repeat)] {
        unsigned char byte = 0;
        bool handled = false;
        for (;;) {
            auto count = ::read(wake_pipe[0], &byte, 1);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return;
            if (!handled) {
                handled = true;
                // The exit may be held up (a blocked main loop, a slow engine stop): the thread
                // goes on reading, so a second signal is never lost.
                std::thread(on_signal).detach();
            } else if (on_repeat) {
                on_repeat(byte);
            }
        }
    }).detach();

    struct sigaction action{};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

}  // namespace velmor::startup
