#pragma once

#include "FakeLastFM.hpp"
#include "Nadrel/Services/LastFM/BrowserLauncher.hpp"
#include "Platform/Url/Url.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nadrel::testing {

/// The authorisation page as the browser was asked to show it.
struct Page {
    std::string address;
    std::vector<std::pair<std::string, std::string>> items;  // in order
    std::string item(const std::string& name) const {
        for (const auto& [key, value] : items)
            if (key == name) return value;
        return {};
    }
};

/// Stands in for the user's browser: records the page and does what the
/// test scripts (approve, follow the callback, nothing).
class FakeBrowser final : public BrowserLauncher {
public:
    std::function<void(const Page&)> onOpen;
    bool opens = true;
    std::vector<Page> pages;

    bool open(const std::string& address) override {
        Page page{address, {}};
        const auto parts = url::split(address);
        const std::string queryText = parts && parts->query ? *parts->query : std::string();
        std::string_view query = queryText;
        while (!query.empty()) {
            const auto amp = query.find('&');
            const auto item = query.substr(0, amp);
            const auto eq = item.find('=');
            page.items.emplace_back(FakeLastFM::decode(item.substr(0, eq)), FakeLastFM::decode(item.substr(eq + 1)));
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
        pages.push_back(page);
        if (!opens) return false;
        if (onOpen) onOpen(page);
        return true;
    }
};

}  // namespace nadrel::testing
