#include "BrowsePagesBridgeTypes.hpp"
