#include "Nadrel/Playback/PlaybackExecutionAuthority.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"

namespace nadrel {

PlaybackExecutionEpoch PlaybackExecutionAuthority::begin() {
    next_ += 1;
    current_ = PlaybackExecutionEpoch{next_};
    runtimeLog("playback", "execution=" + std::to_string(current_.value) + " state=begin");
    return current_;
}

}  // namespace nadrel
