/*
 * Delivers the answer to a page call once, on the main thread. Copies of a Responder share one
 * State, whose atomic flag lets the first answer through and drops later ones. If the last copy
 * goes away unanswered, State's destructor sends a cancellation error.
 */
#include "framework/invoke.hpp"

#include <atomic>
#include <exception>
#include <iostream>
#include <utility>

#include "framework/main_thread.hpp"

namespace framework {
namespace {

constexpr std::string_view cancelled_text = "command was cancelled";

void call_sink(const Responder::Sink &sink, Result<Json> result)
{
    // Exceptions must stop here: this can run inside ~State, where one escaping would end the
    // process.
    try {
        sink(std::move(result));
    } catch (const std::exception &error) {
        std::cerr << "⚠️ answering a page call failed: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "⚠️ answering a page call failed\n";
    }
}

// The sink is released on the main thread too, since it may hold objects of the web view.
void deliver(Responder::Sink sink, Result<Json> result)
{
    if (!sink)
        return;
    if (main_thread::is_current()) {
        call_sink(sink, std::move(result));
        return;
    }
    main_thread::post([sink = std::move(sink), result = std::move(result)]() mutable {
        call_sink(sink, std::move(result));
    });
}

}  // namespace

struct Responder::State {
    explicit State(Sink s) : sink(std::move(s)) {}
    // A copied State would carry its own flag and sink and could answer a second time.
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    ~State()
    {
        if (!answered.exchange(true))
            deliver(std::exchange(sink, nullptr), Error{ErrorCode::Internal, std::string{cancelled_text}});
    }

    void answer(Result<Json> result)
    {
        // The exchange is atomic, so of two threads answering together just one sees false and
        // goes on.
        if (answered.exchange(true))
            return;
        deliver(std::exchange(sink, nullptr), std::move(result));
    }

    Sink sink;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : m_state(std::make_shared<State>(std::move(sink))) {}

void Responder::resolve(Json value) const
{
    answer(std::move(value));
}

void Responder::reject(std::string message) const
{
    answer(Error{ErrorCode::Internal, std::move(message)});
}

void Responder::answer(Result<Json> result) const
{
    // A default-constructed Responder has no state, and answering it does nothing.
    if (m_state)
        m_state->answer(std::move(result));
}

}  // namespace framework
