#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace framework::detail {

// Holds a window's close or the application's exit while pages save what they hold. Each page is
// asked once; `go_on` then runs once: when every page has answered; when `bound` has passed since
// the start or since the last sign from a page that it is still saving (a slow but working page is
// waited for, a hung or loading page does not keep the window), but never later than `longest`
// after the start; or at once on go_on_now() (the person asked again). Answers and signs that come
// later are dropped, and so is everything once the owner lets go of the hold. Main thread.
class PageHold : public std::enable_shared_from_this<PageHold> {
public:
    using Answered = std::function<void()>;
    using Ask = std::function<void(Answered)>;
    // Runs a task once a delay has passed; on the main loop outside tests.
    using Timer = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    struct Bounds {
        std::chrono::milliseconds bound;
        // At most this long in all, however often pages tell that they are still saving; when not
        // longer than `bound`, such signs change nothing.
        std::chrono::milliseconds longest;
    };

    // With nothing to ask, `go_on` runs before this returns.
    static std::shared_ptr<PageHold> start(std::vector<Ask> asks, Bounds bounds, std::function<void()> go_on,
                                           Timer timer);

    // A page told that it is still saving: the bound runs again from now.
    void still_saving();
    void go_on_now();
    bool waiting() const { return !m_done; }

    PageHold(std::function<void()> go_on, std::chrono::milliseconds bound, Timer timer)
        : m_go_on(std::move(go_on)), m_bound(bound), m_timer(std::move(timer))
    {}

private:
    void answered();
    // Starts the bound anew: only the timer of the latest start ends the hold.
    void start_bound();

    std::function<void()> m_go_on;
    std::chrono::milliseconds m_bound;
    Timer m_timer;
    std::size_t m_unanswered{0};
    std::size_t m_bound_started{0};
    bool m_extends{false};
    bool m_done{false};
};

}  // namespace framework::detail
