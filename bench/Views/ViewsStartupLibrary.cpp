/*
 * Returns zero as the album count and touches neither folder.
 */
#include "bench/Views/ViewsStartupLibrary.hpp"

namespace nadrel::bench {

int prepareStartupLibrary(const std::filesystem::path&, const std::filesystem::path&, int) { return 0; }

}  // namespace nadrel::bench
