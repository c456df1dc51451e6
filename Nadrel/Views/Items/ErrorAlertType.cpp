#include "Nadrel/Views/Items/ErrorAlertType.hpp"
