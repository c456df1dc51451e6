#pragma once

#include <filesystem>

namespace nadrel::bench {

/// Writes a local library of `albums` albums for one saved server under the
/// given data and config folders, as a previous run would have left it;
/// returns the number of albums written.
int prepareStartupLibrary(const std::filesystem::path& dataFolder, const std::filesystem::path& configFolder,
                          int albums);

}  // namespace nadrel::bench
