/*
 * Tests that a Responder answers once and on the main thread. A recording sink stores each result
 * with the thread check made at that moment, and the tests then inspect the record.
 */
#include "framework/invoke.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "framework/main_thread.hpp"
#include "test_support.hpp"

namespace framework {
namespace {

struct Answers {
    std::vector<Result<Json>> received;
    std::vector<bool> on_main_thread;
};

// The sink keeps a reference, so `answers` must outlive the responder's last copy and any delivery
// still queued.
Responder recording(Answers &answers)
{
    return Responder([&answers](Result<Json> result) {
        answers.on_main_thread.push_back(main_thread::is_current());
        answers.received.push_back(std::move(result));
    });
}

TEST(Responder, AnswersExactlyOnce)
{
    struct Case {
        const char *name;
        std::function<void(Responder)> use;
        bool expect_value;
        std::string expect_text;  // value as JSON text, or the rejection text
    };
    const Case cases[] = {
        {"resolve then reject", [](Responder r) { r.resolve(1); r.reject("late"); }, true, "1"},
        {"reject then resolve", [](Responder r) { r.reject("no"); r.resolve(2); }, false, "no"},
        {"copies share one answer", [](Responder r) { Responder copy = r; copy.resolve("a"); r.resolve("b"); }, true, "\"a\""},
        {"dropped without answer", [](Responder) {}, false, "command was cancelled"},
        {"answered with an error", [](Responder r) { r.answer(Error{ErrorCode::Denied, "denied"}); }, false, "denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Answers answers;
        // The temporary Responder and its copies are gone when this statement ends, so the case
        // that never answers has been cancelled by the next line.
        c.use(recording(answers));
        ASSERT_EQ(answers.received.size(), 1u);
        const auto &result = answers.received.front();
        ASSERT_EQ(result.has_value(), c.expect_value);
        EXPECT_EQ(c.expect_value ? result->dump() : result.error().message, c.expect_text);
    }
}

TEST(Responder, AnswerFromWorkerArrivesOnMainThread)
{
    struct Case {
        const char *name;
        bool answer_on_worker;  // false: the worker only drops its copy
    };
    for (const auto &c : {Case{"resolved on a worker", true}, Case{"dropped on a worker", false}}) {
        SCOPED_TRACE(c.name);
        Answers answers;
        {
            Responder responder = recording(answers);
            // Moving the responder in leaves no copy on the test's thread, so the shared state
            // ends on the worker.
            std::thread worker([responder = std::move(responder), answer = c.answer_on_worker]() mutable {
                if (answer)
                    responder.resolve("from worker");
                // Drops the last copy on the worker. If nothing was resolved, this triggers the
                // cancellation; otherwise it must add no second answer.
                responder = Responder();
            });
            worker.join();
        }
        // After the join the worker is done, yet nothing may have arrived, since the answer was
        // only posted.
        EXPECT_TRUE(answers.received.empty()) << "the answer must wait for the main loop";
        ASSERT_TRUE(testing::spin_until([&] { return !answers.received.empty(); }));
        EXPECT_EQ(answers.received.size(), 1u);
        EXPECT_TRUE(answers.on_main_thread.front());
        // A resolved call carries a value, a dropped one the cancellation error.
        EXPECT_EQ(answers.received.front().has_value(), c.answer_on_worker);
    }
}

}  // namespace
}  // namespace framework
