/*
 * Keeps the handler ids of each page by web view label and event name, and builds the script that
 * delivers an event to a page. Queries look only at whether an event has an entry, so a stored set
 * of handlers must never be empty.
 */
#include "events.hpp"

#include <algorithm>

#include "page_blocks.hpp"

namespace framework {
namespace {

std::string to_script_literal(const Json &value)
{
    // ASCII-only output keeps line separators and invalid bytes out of the script text.
    return bridge::page_json_text(value, true);
}

}  // namespace

void EventRegistry::listen(const std::string &webview, const std::string &event, std::uint64_t handler)
{
    // Creates the page and event entries on first use; adding the same id twice has no further
    // effect.
    m_listeners[webview][event].insert(handler);
}

void EventRegistry::unlisten(const std::string &webview, const std::string &event, std::uint64_t handler)
{
    auto page = m_listeners.find(webview);
    if (page == m_listeners.end())
        return;
    auto handlers = page->second.find(event);
    if (handlers == page->second.end())
        return;
    handlers->second.erase(handler);
    // Without this, listeners_of() and listens() would go on reporting an event whose last handler
    // is gone. The page's own entry may stay empty, which does no harm to either.
    if (handlers->second.empty())
        page->second.erase(handlers);
}

void EventRegistry::forget(const std::string &webview)
{
    m_listeners.erase(webview);
}

std::vector<std::string> EventRegistry::listeners_of(std::string_view event) const
{
    std::vector<std::string> labels;
    for (const auto &[label, events] : m_listeners) {
        if (events.find(event) != events.end())
            labels.push_back(label);
    }
    return labels;
}

bool EventRegistry::listens(std::string_view webview, std::string_view event) const
{
    auto page = m_listeners.find(webview);
    return page != m_listeners.end() && page->second.find(event) != page->second.end();
}

bool is_valid_event_name(std::string_view name)
{
    // Plain ASCII ranges keep the result independent of the locale and turn down each byte of a
    // multi-byte UTF-8 character.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

std::string event_dispatch_script(std::string_view event, std::uint64_t id, const Json &payload)
{
    // The leading check makes the script do nothing on a page where the receiving object is not
    // set up.
    return "window.__FRAMEWORK__ && window.__FRAMEWORK__.__dispatch(" + to_script_literal(Json(std::string{event})) +
           ", " + std::to_string(id) + ", " + to_script_literal(payload) + ");";
}

}  // namespace framework
