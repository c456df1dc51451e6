#include "Nadrel/Offline/OfflineStateFile.hpp"

#include <cerrno>

namespace nadrel::offline {

bool OfflineStateFile::setAsideIfNeeded() noexcept {
    if (!needsSettingAside_) return true;
    try {
        files::moveAside(path_);
        std::error_code error;
        const bool stillThere = std::filesystem::exists(std::filesystem::symlink_status(path_, error));
        if (stillThere) return false;
        needsSettingAside_ = false;
        return true;
    } catch (...) {
        return false;
    }
}

void OfflineStateFile::write(std::string_view bytes) {
    if (!setAsideIfNeeded()) throw files::FileError("set aside", path_, EACCES);
    files::writeAtomically(path_, bytes);
}

}  // namespace nadrel::offline
