#include "setup/window_state_saver.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace velmor::setup {
namespace {

using namespace std::chrono_literals;

// Waits until `count` reaches `at_least`; the limit only catches a hang.
void wait_for(const std::atomic<int> &count, int at_least)
{
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (count < at_least && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

TEST(WindowStateSaver, OneMoveGivesOneSaveAndABurstIsFolded)
{
    SaveSignal signal;
    std::atomic<int> saves{0};
    std::thread listener([&] { listen_for_saves(signal, 200ms, [&] { ++saves; }); });

    signal.try_send();
    wait_for(saves, 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(saves, 1) << "a single move is saved once";

    // A burst much shorter than the pause folds into one save, and at most one redundant save
    // after it: at most one signal waits while the listener pauses, the rest are dropped.
    for (int i = 0; i < 100; ++i)
        signal.try_send();
    wait_for(saves, 2);
    // A signal still waiting is saved before the listener ends, so after the join the count is final.
    signal.close();
    listener.join();
    int after_burst = saves;
    EXPECT_GE(after_burst, 2);
    EXPECT_LE(after_burst, 3);

    signal.try_send();
    EXPECT_FALSE(signal.receive()) << "nothing is saved once the window is gone";
    EXPECT_EQ(saves, after_burst);
}

}  // namespace
}  // namespace velmor::setup
