/*
 * Provides the shared empty search result, returned by constant reference.
 */
#include "Nadrel/Library/SearchSnapshot.hpp"

namespace nadrel {

const SearchSnapshot& SearchSnapshot::empty() {
    static const SearchSnapshot kEmpty{};
    return kEmpty;
}

}  // namespace nadrel
