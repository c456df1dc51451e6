#include "Nadrel/Views/Items/ConnectionFormType.hpp"
