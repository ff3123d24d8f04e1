#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace framework::detail {

// Holds a window's close or the application's exit while pages save what they hold. Each page is
// asked once; `go_on` then runs once: when every page has answered, when `bound` has passed (a hung
// or loading page does not keep the window), or at once on go_on_now() (the person asked again).
// Answers that come later are dropped, and so is everything once the owner lets go of the hold.
// Main thread.
class PageHold : public std::enable_shared_from_this<PageHold> {
public:
    using Answered = std::function<void()>;
    using Ask = std::function<void(Answered)>;
    // Runs a task once a delay has passed; on the main loop outside tests.
    using Timer = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // With nothing to ask, `go_on` runs before this returns.
    static std::shared_ptr<PageHold> start(std::vector<Ask> asks, std::chrono::milliseconds bound,
                                           std::function<void()> go_on, const Timer &timer);

    void go_on_now();
    bool waiting() const { return !m_done; }

    explicit PageHold(std::function<void()> go_on) : m_go_on(std::move(go_on)) {}

private:
    void answered();

    std::function<void()> m_go_on;
    std::size_t m_unanswered{0};
    bool m_done{false};
};

}  // namespace framework::detail
