#pragma once

// For tests that open a real window on a page of their own.

#include "framework/assets.hpp"

#include <string>
#include <utility>

namespace framework::testing {

// Serves the same page for every address of the app scheme.
class OnePage : public AssetProvider {
public:
    explicit OnePage(std::string page) : m_page(std::move(page)) {}
    std::optional<Bytes> get(std::string_view) const override { return Bytes(m_page.begin(), m_page.end()); }
    void for_each(const std::function<void(std::string_view, const Bytes &)> &) const override {}
    std::vector<std::string> script_digests(std::string_view) const override { return {}; }

private:
    std::string m_page;
};

}  // namespace framework::testing
