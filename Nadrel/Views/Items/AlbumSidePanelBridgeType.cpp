#include "AlbumSidePanelBridgeType.hpp"
