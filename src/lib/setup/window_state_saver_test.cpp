#include "setup/window_state_saver.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace velmor::setup {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `count` reaches `at_least`.
void wait_for(const std::atomic<int> &count, int at_least)
{
    for (int i = 0; i < 400 && count < at_least; ++i)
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
    std::this_thread::sleep_for(500ms);
    int after_burst = saves;
    EXPECT_GE(after_burst, 2);
    EXPECT_LE(after_burst, 3);

    signal.close();
    listener.join();
    signal.try_send();
    EXPECT_EQ(saves, after_burst) << "nothing is saved once the window is gone";
}

}  // namespace
}  // namespace velmor::setup
