#include "Nadrel/ViewModel/OfflineStorageRootChoice.hpp"

#include "Nadrel/Offline/OfflineStorageBookmark.hpp"

namespace nadrel {

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string userStorageRootID(std::string_view path) {
    // Two's complement reinterpretation: the hash is shown as a signed value.
    return "user-" + std::to_string(static_cast<std::int64_t>(fnv1a64(path)));
}

OfflineStorageRoot userStorageRoot(const std::filesystem::path& folder) {
    OfflineStorageRoot root;
    root.path = folder.string();
    root.id = userStorageRootID(root.path);
    // A chosen folder given with a trailing slash still names its last folder.
    auto trimmed = folder;
    if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
    root.displayName = trimmed.filename().string();
    root.bookmark = offline::makeBookmark(folder);
    return root;
}

}  // namespace nadrel
