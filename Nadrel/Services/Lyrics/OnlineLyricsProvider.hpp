#pragma once

#include "Nadrel/Library/LyricsDocument.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace nadrel {

/// A lyrics source outside the music server, asked by track metadata.
/// Blocking (run it on a worker); never fails: a problem yields no
/// documents.
class OnlineLyricsProvider {
public:
    virtual ~OnlineLyricsProvider() = default;
    virtual std::vector<LyricsDocument> lookup(const std::string& title, const std::optional<std::string>& artist,
                                               const std::optional<std::string>& album,
                                               std::optional<double> duration, std::stop_token stop = {}) const = 0;
};

}  // namespace nadrel
