#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel::offline {

// Album, server and track identifiers come from the server and become folder
// and file names. These rules keep every name they form inside the offline
// folders, so removal and eviction can never delete anything outside them.

/// The album key: server identifier, "::", album identifier.
std::string albumKey(std::string_view albumID, std::string_view serverID);

/// The folder path below a phase folder for an album key: the key with
/// every "::" as "/". None when the key holds a NUL byte, begins with "/",
/// or has an empty, "." or ".." component, since such a key could name a
/// folder outside its album (an empty component aliases the server's or a
/// sibling's folder).
std::optional<std::filesystem::path> relativeAlbumFolder(std::string_view key);

/// True when `path` lies strictly below `base`, compared component by
/// component after lexical normalisation.
bool isStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& base);

/// The file-name stem of a track's staged files: the identifier with every
/// byte outside A-Z, a-z, 0-9, "-", "_", "." and "~" written as "%XX", so
/// a "/" or NUL in an identifier can never leave the staging folder and two
/// identifiers never share a name. Plain identifiers stay unchanged.
std::string trackFileStem(std::string_view trackID);

/// True for a name that is one plain entry of a folder: not empty, not "."
/// or "..", without "/" or NUL. Manifests name their track files this way.
bool isPlainFileName(std::string_view name);

}  // namespace nadrel::offline
