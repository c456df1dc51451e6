#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvan::librarysearch {

/// The normalised fields and order keys of one kind of entry, packed in
/// entity order into a few buffers. Scoring reads a candidate's texts and
/// order keys from here and reads its large entry only when it enters a
/// result list, so a scan walks memory in order.
class SVCorePackedFields {
public:
    explicit SVCorePackedFields(std::size_t fieldsPerEntity = 1) : fieldsPerEntity_(fieldsPerEntity) {}

    void reserve(std::size_t entities) {
        ends_.reserve(entities * fieldsPerEntity_);
        primaryLengths_.reserve(entities);
        sortKeyEnds_.reserve(entities);
    }
    /// Appends the next field of the next entity.
    void append(std::string_view field) {
        text_ += field;
        ends_.push_back(text_.size());
    }
    /// Appends the next entity's primaryLength and the collation sort key
    /// of its tiebreaker.
    void appendOrderKeys(std::int64_t primaryLength, std::string_view tiebreakerSortKey) {
        primaryLengths_.push_back(primaryLength);
        sortKeys_ += tiebreakerSortKey;
        sortKeyEnds_.push_back(sortKeys_.size());
    }
    std::int64_t primaryLength(std::int64_t entity) const noexcept {
        return primaryLengths_[static_cast<std::size_t>(entity)];
    }
    std::string_view tiebreakerSortKey(std::int64_t entity) const noexcept {
        const auto slot = static_cast<std::size_t>(entity);
        const std::size_t begin = slot == 0 ? 0 : sortKeyEnds_[slot - 1];
        return std::string_view(sortKeys_).substr(begin, sortKeyEnds_[slot] - begin);
    }
    std::string_view field(std::int64_t entity, std::size_t index) const noexcept {
        const std::size_t slot = static_cast<std::size_t>(entity) * fieldsPerEntity_ + index;
        const std::size_t begin = slot == 0 ? 0 : ends_[slot - 1];
        return std::string_view(text_).substr(begin, ends_[slot] - begin);
    }

private:
    std::size_t fieldsPerEntity_;
    std::string text_;
    std::vector<std::size_t> ends_;
    std::vector<std::int64_t> primaryLengths_;
    std::string sortKeys_;
    std::vector<std::size_t> sortKeyEnds_;
};

}  // namespace sorvan::librarysearch
