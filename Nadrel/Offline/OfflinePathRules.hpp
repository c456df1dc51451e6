#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel::offline {

// Album, server and track identifiers come from the server and become folder
// and file names. These rules keep every name they form inside the offline
// folders, so removal and eviction can never delete anything outside them,
// and give every identifier a name of its own, so two albums never share a
// folder or nest inside each other.

/// The album key: server identifier, "::", album identifier. It names the
/// album in "states.json" and "package-locations.json"; it never becomes a
/// path.
std::string albumKey(std::string_view albumID, std::string_view serverID);

/// Names longer than this are shortened (see pathComponent); well below
/// NAME_MAX (255 bytes), with room for the suffixes of a track's files.
inline constexpr std::size_t kMaximumComponentBytes = 120;

/// One path component for an identifier; none for the empty identifier.
///
/// Bytes a-z, 0-9, "-", "_" and "." stay as they are; every other byte
/// (upper-case letters, "/", ":", "%", "~", NUL, spaces, UTF-8) is written
/// as "%XX" with upper-case hex digits, and so is a leading or trailing ".".
/// The name therefore never holds "/", is never "." or "..", is never
/// hidden, and two identifiers never share a name, also on a file system
/// that ignores letter case (an external disk formatted for another system).
///
/// When that name is longer than kMaximumComponentBytes it becomes its
/// first 80 bytes (never cutting a "%XX"), "~", and the first 32 hex digits
/// (128 bits) of the SHA-256 of the identifier: at most 113 bytes, still
/// readable, and distinct from every short name, which never holds "~".
std::optional<std::string> pathComponent(std::string_view identifier);

/// The album's folder below a phase folder: one component for the server
/// and one for the album. None when either identifier is empty.
std::optional<std::filesystem::path> relativeAlbumFolder(std::string_view albumID, std::string_view serverID);

/// True when `path` lies strictly below `base`, compared component by
/// component after lexical normalisation.
bool isStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& base);

/// The file-name stem of a track's staged files: pathComponent of its id,
/// or "%" for an empty id ("%" alone is never an encoded name).
std::string trackFileStem(std::string_view trackID);

/// True for a name that is one plain entry of a folder: not empty, not "."
/// or "..", without "/" or NUL. Manifests name their track files this way.
bool isPlainFileName(std::string_view name);

}  // namespace nadrel::offline
