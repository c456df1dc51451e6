/*
 * Averages boxes of source pixels into a smaller picture: add accumulates channel sums, flushBand
 * turns one row of boxes into output bytes, and finish writes what is left and gives up the
 * buffer. Both box edges and pixel lookups derive from the same edge function, so each source
 * pixel falls in exactly one box. With a factor of 1 the sums are skipped and pixels go straight
 * to the output.
 */
#include "Platform/Image/BoxReducer.hpp"

#include <algorithm>
#include <cstring>

namespace nadrel::image::detail {
namespace {

std::size_t area(int width, int height) { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }

// Edge `index` of `parts` even parts of `length`, rounded down.
int edge(int index, int length, int parts) {
    // Multiplies in 64 bits before dividing. A length of 10 in 3 parts has edges 0, 3, 6 and 10,
    // so the last box takes the extra pixel.
    return static_cast<int>(static_cast<std::int64_t>(index) * length / parts);
}

}  // namespace

// Width and height must be positive, or the clamp's upper bound drops below its lower one. The
// reduced sizes use the clamped factor_, which is declared, and so initialised, before them.
BoxReducer::BoxReducer(int width, int height, int factor, bool rowsInOrder)
    : width_(width),
      height_(height),
      factor_(std::clamp(factor, 1, std::min({kMaxFactor, width, height}))),
      rowsInOrder_(rowsInOrder),
      reducedWidth_(width / factor_),
      reducedHeight_(height / factor_),
      out_(area(reducedWidth_, reducedHeight_) * 4) {
    if (factor_ > 1) sums_.assign(area(reducedWidth_, rowsInOrder_ ? 1 : reducedHeight_) * 4, 0);
}

int BoxReducer::columnStart(int box) const noexcept { return edge(box, width_, reducedWidth_); }
int BoxReducer::rowStart(int band) const noexcept { return edge(band, height_, reducedHeight_); }

int BoxReducer::bandOf(int y) const noexcept {
    // Both divisions round down, so this estimate can fall one short: with 10 rows in 3 bands, row
    // 3 gives 0, but band 1 starts at row 3.
    int band = static_cast<int>(static_cast<std::int64_t>(y) * reducedHeight_ / height_);
    while (band + 1 < reducedHeight_ && rowStart(band + 1) <= y) ++band;
    while (band > 0 && rowStart(band) > y) --band;
    return band;
}

std::uint32_t* BoxReducer::sumsOfBand(int band) noexcept {
    return sums_.data() + (rowsInOrder_ ? 0 : area(reducedWidth_, band) * 4);
}

void BoxReducer::add(int y, int x0, int step, const std::uint8_t* rgba, int count) noexcept {
    if (factor_ == 1) {
        std::uint8_t* row = out_.data() + area(width_, y) * 4;
        if (step == 1) {
            std::memcpy(row + static_cast<std::size_t>(x0) * 4, rgba, static_cast<std::size_t>(count) * 4);
            return;
        }
        for (int i = 0, x = x0; i < count; ++i, x += step, rgba += 4)
            std::memcpy(row + static_cast<std::size_t>(x) * 4, rgba, 4);
        return;
    }
    const int band = bandOf(y);
    // The single row of sums is shared by all bands, so finished bands must be written out and
    // zeroed before this row is added.
    if (rowsInOrder_) {
        while (currentBand_ < band) flushBand(currentBand_++);
    }
    std::uint32_t* sums = sumsOfBand(band);
    int box = static_cast<int>(static_cast<std::int64_t>(x0) * reducedWidth_ / width_);
    while (box > 0 && columnStart(box) > x0) --box;
    int boxEnd = columnStart(box + 1);
    // The box only moves forward, so step must be positive. This also corrects a low first
    // estimate: column 6 of 10 in 3 boxes starts at box 1, whose end is 6, and moves on to box 2.
    for (int i = 0, x = x0; i < count; ++i, x += step, rgba += 4) {
        while (x >= boxEnd) boxEnd = columnStart(++box + 1);
        std::uint32_t* sum = sums + static_cast<std::size_t>(box) * 4;
        sum[0] += rgba[0];
        sum[1] += rgba[1];
        sum[2] += rgba[2];
        sum[3] += rgba[3];
    }
}

void BoxReducer::flushBand(int band) noexcept {
    std::uint32_t* sums = sumsOfBand(band);
    std::uint8_t* row = out_.data() + area(reducedWidth_, band) * 4;
    const auto boxHeight = static_cast<std::uint64_t>(rowStart(band + 1) - rowStart(band));
    for (int box = 0; box < reducedWidth_; ++box) {
        const auto count = static_cast<std::uint64_t>(columnStart(box + 1) - columnStart(box)) * boxHeight;
        for (std::size_t c = 0; c < 4; ++c) {
            std::uint32_t& sum = sums[static_cast<std::size_t>(box) * 4 + c];
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
            row[static_cast<std::size_t>(box) * 4 + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
            sum = 0;
        }
    }
}

// Rows in order leave at least the last band unflushed, since no later row pushes it out. The
// output buffer is moved away, so call this once, and add nothing after it.
Image BoxReducer::finish() {
    if (factor_ > 1) {
        if (rowsInOrder_) {
            while (currentBand_ < reducedHeight_) flushBand(currentBand_++);
        } else {
            for (int band = 0; band < reducedHeight_; ++band) flushBand(band);
        }
    }
    return Image(reducedWidth_, reducedHeight_, std::move(out_));
}

}  // namespace nadrel::image::detail
