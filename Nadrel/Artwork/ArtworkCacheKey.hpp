#pragma once

#include "Platform/Image/Image.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nadrel {

/// One cover or artist image at one requested edge length in pixels.
struct ArtworkCacheKey {
    std::string serverID;
    std::string imageID;
    std::int64_t pixelSize = 0;
    bool operator==(const ArtworkCacheKey&) const = default;
};

/// A cover independent of its size.
struct ArtworkCover {
    std::string serverID;
    std::string imageID;
    bool operator==(const ArtworkCover&) const = default;
};

inline ArtworkCover coverOf(const ArtworkCacheKey& key) { return {key.serverID, key.imageID}; }

/// A decoded picture shared between the tiers and the views; its identity
/// (the pointer) tells a republish of the same object from a new one.
using ArtworkImageRef = std::shared_ptr<const image::Image>;

/// A placeholder colour in sRGB, each component 0...1, alpha 1.
struct PlaceholderColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const PlaceholderColor&) const = default;
};

}  // namespace nadrel

template <>
struct std::hash<nadrel::ArtworkCacheKey> {
    std::size_t operator()(const nadrel::ArtworkCacheKey& key) const noexcept {
        std::size_t h = std::hash<std::string>{}(key.serverID);
        h = h * 31 + std::hash<std::string>{}(key.imageID);
        return h * 31 + std::hash<std::int64_t>{}(key.pixelSize);
    }
};

template <>
struct std::hash<nadrel::ArtworkCover> {
    std::size_t operator()(const nadrel::ArtworkCover& cover) const noexcept {
        return std::hash<std::string>{}(cover.serverID) * 31 + std::hash<std::string>{}(cover.imageID);
    }
};
