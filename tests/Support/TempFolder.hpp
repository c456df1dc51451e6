#pragma once

#include "Platform/Crypto/Uuid.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace nadrel::testing {

/// A fresh folder under the system's temporary folder, removed afterwards
/// (also when a test took its write permission away).
class TempFolder {
public:
    TempFolder() : path_(std::filesystem::temp_directory_path() / ("nadrel-test-" + Uuid::random().toString())) {
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace nadrel::testing
