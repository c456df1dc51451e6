#include "RoutePickerBridgeType.hpp"
