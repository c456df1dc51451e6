#include "PlayerBarBridgeType.hpp"
