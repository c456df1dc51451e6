#include "NowPlayingBridgeType.hpp"
