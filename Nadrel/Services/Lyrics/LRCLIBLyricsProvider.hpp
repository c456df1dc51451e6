#pragma once

#include "Nadrel/Services/Lyrics/LRCLIBRecord.hpp"
#include "Nadrel/Services/Lyrics/OnlineLyricsProvider.hpp"
#include "Platform/Http/HttpSession.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace nadrel {

class Settings;

/// Lyrics from the LRCLIB service: an exact match ("get") first, else the
/// best-scored search result ("search"). At most one document, synced when
/// the record's LRC parses, plain otherwise. Holds no mutable state; any
/// number of look-ups may run at once.
class LRCLIBLyricsProvider final : public OnlineLyricsProvider {
public:
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    /// The setting holding the service's base address ("/api/" path).
    static constexpr const char* kBaseURLKey = "nadrel.lrclib.baseURL";
    static constexpr const char* kDefaultBaseURL = "https://lrclib.net/api/";
    static constexpr double kTimeoutSeconds = 60;

    /// `settings` gives the base address at every request; it must outlive
    /// the provider. `requestTimeoutSeconds` is each request's idle
    /// time-out (the lyrics panel asks with a shorter one than the default).
    LRCLIBLyricsProvider(std::shared_ptr<http::HttpSession> session, const Settings& settings,
                         double requestTimeoutSeconds = kTimeoutSeconds);

    std::vector<LyricsDocument> lookup(const std::string& title, const std::optional<std::string>& artist,
                                       const std::optional<std::string>& album, std::optional<double> duration,
                                       std::stop_token stop = {}) const override;

    std::vector<LyricsDocument> searchBest(const std::string& title, const std::optional<std::string>& artist,
                                           std::optional<double> duration, std::stop_token stop = {}) const;
    std::optional<LRCLIBRecord> getRecord(const std::string& path, const QueryItems& items,
                                          std::stop_token stop = {}) const;
    std::optional<std::vector<LRCLIBRecord>> searchRecords(const std::string& path, const QueryItems& items,
                                                           std::stop_token stop = {}) const;

    /// Zero or one document of a record.
    static std::vector<LyricsDocument> documents(const LRCLIBRecord& record);

private:
    template <typename T>
    std::optional<T> fetch(const std::string& path, const QueryItems& items, std::stop_token stop) const;

    std::shared_ptr<http::HttpSession> session_;
    const Settings& settings_;
    double requestTimeoutSeconds_;
};

}  // namespace nadrel
