#pragma once

#include "Nadrel/Library/NadrelServer.hpp"
#include "Nadrel/Localization/NadrelLanguage.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

/// The connection form's texts and rules, free of any toolkit, plus the
/// form's own transient state (working flag, error line, header text). Main
/// thread only.
class ConnectionFormPresenter {
public:
    using HeaderValues = std::map<std::string, std::string>;

    /// Header lines ("Name: Value", one per line) to a table: only the first
    /// colon splits, names and values are trimmed of spaces and tabs, lines
    /// without a colon or with an empty name are dropped, a later duplicate
    /// (same case) wins. A CR LF pair does not split a line.
    static HeaderValues parseHeaderText(std::string_view text);

    /// Saved headers back to lines: names in code-point order, "Name: Value",
    /// joined by LF, no final LF.
    static std::string headerText(const HeaderValues& headers);

    /// Connect is possible with a non-blank address or public address, a
    /// non-empty user name and password (not trimmed), and no attempt running.
    static bool canConnect(std::string_view baseURL, std::string_view publicBaseURL, std::string_view username,
                           std::string_view password, bool isWorking) noexcept;

    /// The connect button's title: "Connecting…" while working.
    static std::string_view connectTitle(bool isWorking, NadrelLanguage language);

    /// The sheet's title: "Connect Navidrome" for a new connection, "Edit
    /// Connection" for a saved server.
    static std::string_view sheetTitle(bool editsServer, NadrelLanguage language);

    /// The fields a sheet starts with: the server's addresses and user name
    /// (empty for a new connection). The password is never filled in.
    struct InitialFields {
        std::string baseURL;
        std::string publicBaseURL;
        std::string username;
        bool operator==(const InitialFields&) const = default;
    };
    static InitialFields initialFields(const std::optional<NadrelServer>& server);

    bool isWorking() const noexcept { return isWorking_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    const std::string& headerTextValue() const noexcept { return headerText_; }
    void setHeaderText(std::string text) { headerText_ = std::move(text); }

    /// Starts an attempt: the table to hand to connect, or none when the
    /// headers are refused ("The custom HTTP header Host is not allowed."),
    /// in which case the error line shows why and nothing connects.
    std::optional<HeaderValues> beginConnect();

    /// Ends an attempt; `failure` is the failed connect's user-readable
    /// description (request addresses in it have their credentials hidden).
    /// The fields keep what the user typed.
    void finishConnect(const std::optional<std::string>& failure);

    /// The saved headers arrived: they replace the header text.
    void headersLoaded(const HeaderValues& headers) { headerText_ = headerText(headers); }

    /// The saved headers could not be read: an empty editor would save no
    /// headers over the stored ones at the next connect, so the failure is
    /// logged and shown in the error line.
    void headersLoadFailed(std::string_view description);

private:
    bool isWorking_ = false;
    std::optional<std::string> error_;
    std::string headerText_;
};

}  // namespace nadrel
