#pragma once

#include "Platform/Errors/Error.hpp"

namespace nadrel {

/// The artwork cache's failure. The cache adopts it as its nested
/// `CacheError`.
class ArtworkCacheError final : public Error {
public:
    enum class Case { invalidImage };

    /// No image can be decoded from the bytes.
    static ArtworkCacheError invalidImage() {
        return ArtworkCacheError(Case::invalidImage, "The artwork could not be decoded as an image.");
    }

    Case errorCase() const noexcept { return case_; }

private:
    ArtworkCacheError(Case errorCase, std::string description) : Error(std::move(description)), case_(errorCase) {}

    Case case_;
};

}  // namespace nadrel
