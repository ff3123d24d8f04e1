/*
 * Delays a callback until the pages have answered or a timer ends the wait. Every way out goes
 * through `go_on_now`, where `m_done` lets the callback run once. The timers and answers hold weak
 * pointers, so the caller must keep the returned pointer.
 */
#include "page_hold.hpp"

namespace framework::detail {

std::shared_ptr<PageHold> PageHold::start(std::vector<Ask> asks, Bounds bounds, std::function<void()> go_on,
                                          Timer timer)
{
    auto hold = std::make_shared<PageHold>(std::move(go_on), bounds.bound, std::move(timer));
    hold->m_unanswered = asks.size();
    if (asks.empty()) {
        hold->go_on_now();
        return hold;
    }
    std::weak_ptr<PageHold> weak = hold;
    // Timers and `m_extends` are set before the pages are asked, since an ask may answer or signal
    // at once.
    hold->start_bound();
    hold->m_extends = bounds.longest > bounds.bound;
    if (hold->m_extends) {
        hold->m_timer(bounds.longest, [weak] {
            if (auto held = weak.lock())
                held->go_on_now();
        });
    }
    for (auto &ask : asks) {
        // Each page counts once, however often its answer comes.
        auto counted = std::make_shared<bool>(false);
        ask([weak, counted] {
            if (*counted)
                return;
            *counted = true;
            if (auto held = weak.lock())
                held->answered();
        });
    }
    return hold;
}

void PageHold::start_bound()
{
    // Earlier timers still fire: after a restart, timer 1 finds the count at 2 and does nothing.
    auto started = ++m_bound_started;
    std::weak_ptr<PageHold> weak = weak_from_this();
    m_timer(m_bound, [weak, started] {
        auto held = weak.lock();
        if (held && held->m_bound_started == started)
            held->go_on_now();
    });
}

void PageHold::still_saving()
{
    if (!m_done && m_extends)
        start_bound();
}

void PageHold::answered()
{
    if (m_unanswered > 0 && --m_unanswered == 0)
        go_on_now();
}

void PageHold::go_on_now()
{
    if (m_done)
        return;
    // Set before the callback runs, so a call back into the hold returns early.
    m_done = true;
    // The owner may let go of the hold from `go_on`.
    auto keep = shared_from_this();
    auto go_on = std::move(m_go_on);
    m_go_on = nullptr;
    if (go_on)
        go_on();
}

}  // namespace framework::detail
