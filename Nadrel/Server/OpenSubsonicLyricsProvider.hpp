#pragma once

#include "Nadrel/Library/LyricsProvider.hpp"
#include "Nadrel/Library/ServerCapabilities.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"

namespace nadrel {

/// The server's structured lyrics as a lyrics source. Built only when the
/// capabilities list the songLyrics extension; errors pass through as the
/// client throws them.
class OpenSubsonicLyricsProvider final : public LyricsProvider {
public:
    OpenSubsonicLyricsProvider(NavidromeClient client, ServerCapabilities capabilities)
        : client_(std::move(client)), capabilities_(std::move(capabilities)) {}

    std::vector<LyricsDocument> lyrics(const Track& track, std::stop_token stop) override {
        return client_.lyrics(track.id, capabilities_, std::move(stop));
    }

private:
    NavidromeClient client_;
    ServerCapabilities capabilities_;
};

}  // namespace nadrel
