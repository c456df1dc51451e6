/*
 * Converts custom headers between editor text and a table, decides when connecting is possible,
 * and tracks one connection attempt. An attempt starts with beginConnect, which parses and
 * validates the header text; if it returns a table, the caller connects and then reports through
 * finishConnect. The working flag, error line and header text are the only state, and the static
 * functions do not touch them.
 */
#include "Nadrel/Presenters/ConnectionFormPresenter.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Platform/Log/Redaction.hpp"

namespace nadrel {
namespace {

// Returns a view into the given text, so the caller must keep that text alive; text made only of
// trimmed characters gives an empty view.
std::string_view trimConnectionForm(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

constexpr std::string_view kConnectionFormSpaceAndTab = " \t";
constexpr std::string_view kConnectionFormWhiteSpace = " \t\n\r\v\f";

}  // namespace

ConnectionFormPresenter::HeaderValues ConnectionFormPresenter::parseHeaderText(std::string_view text) {
    HeaderValues headers;
    std::size_t start = 0;
    // For "A: 1\nB: 2", nine characters long, the ends are 4 and 9; start then becomes 10 and the
    // loop stops. Empty text takes one pass and adds nothing.
    while (start <= text.size()) {
        // A line ends at an LF that does not close a CR LF pair.
        std::size_t end = start;
        while (end < text.size() && !(text[end] == '\n' && (end == 0 || text[end - 1] != '\r'))) ++end;
        const auto piece = trimConnectionForm(text.substr(start, end - start), kConnectionFormSpaceAndTab);
        start = end + 1;
        if (piece.empty()) continue;
        // Later colons belong to the value: "X-Key: a:b" gives the name "X-Key" and the value
        // "a:b".
        const auto colon = piece.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = trimConnectionForm(piece.substr(0, colon), kConnectionFormSpaceAndTab);
        if (name.empty()) continue;
        // Assigning through the index lets a later duplicate replace the earlier value; an empty
        // value is kept.
        headers[std::string(name)] = std::string(trimConnectionForm(piece.substr(colon + 1), kConnectionFormSpaceAndTab));
    }
    return headers;
}

std::string ConnectionFormPresenter::headerText(const HeaderValues& headers) {
    // std::map orders UTF-8 names bytewise, which is code-point order.
    std::string text;
    for (const auto& [name, value] : headers) {
        // The text is empty only before the first entry, so separators fall between lines and none
        // ends the text.
        if (!text.empty()) text += '\n';
        text += name;
        text += ": ";
        text += value;
    }
    return text;
}

bool ConnectionFormPresenter::canConnect(std::string_view baseURL, std::string_view publicBaseURL,
                                         std::string_view username, std::string_view password,
                                         bool isWorking) noexcept {
    const bool hasAddress = !trimConnectionForm(baseURL, kConnectionFormWhiteSpace).empty() ||
                            !trimConnectionForm(publicBaseURL, kConnectionFormWhiteSpace).empty();
    return hasAddress && !isWorking && !username.empty() && !password.empty();
}

std::string_view ConnectionFormPresenter::connectTitle(bool isWorking, NadrelLanguage language) {
    return language.text(isWorking ? NadrelText::connectWorking : NadrelText::connectSubmit);
}

std::string_view ConnectionFormPresenter::sheetTitle(bool editsServer, NadrelLanguage language) {
    return language.text(editsServer ? NadrelText::settingsEditConnection : NadrelText::connectTitle);
}

ConnectionFormPresenter::InitialFields ConnectionFormPresenter::initialFields(
    const std::optional<NadrelServer>& server) {
    if (!server) return {};
    return {server->baseURL, server->publicBaseURL.value_or(""), server->username};
}

// On success the working flag stays set, so the caller must end the attempt with finishConnect. On
// refusal the flag is reset here and no table is returned.
std::optional<ConnectionFormPresenter::HeaderValues> ConnectionFormPresenter::beginConnect() {
    isWorking_ = true;
    error_.reset();
    auto headers = parseHeaderText(headerText_);
    try {
        (void)CustomHTTPHeaders::validating(headers);
    } catch (const CustomHTTPHeaders::Error& refused) {
        error_ = refused.what();
        isWorking_ = false;
        return std::nullopt;
    }
    return headers;
}

void ConnectionFormPresenter::finishConnect(const std::optional<std::string>& failure) {
    // Without a failure the error line is left alone, as beginConnect has already cleared it.
    if (failure) error_ = redactSecrets(*failure);
    isWorking_ = false;
}

void ConnectionFormPresenter::headersLoadFailed(std::string_view description) {
    runtimeLog("connection", std::string("headers=load-failed ") + std::string(description));
    // The header text is not changed; the message stands until the next attempt clears it or
    // another failure replaces it.
    error_ = redactSecrets(description);
}

}  // namespace nadrel
