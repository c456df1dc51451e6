#include "TopBarBridgeType.hpp"
