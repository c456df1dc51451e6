#pragma once

#include "Platform/Image/Image.hpp"

#include <cstdint>
#include <vector>

namespace nadrel::image::detail {

/// Shrinks an RGBA picture by a whole factor while its rows arrive, so that a
/// decode never holds the picture at its stored size. The result has
/// width / factor x height / factor pixels; each is the rounded mean of a box
/// of source pixels, each channel on its own (straight alpha, as the final
/// resize treats it). Box edges are spread evenly over the picture (boxes of
/// `factor` or a little more pixels), so the reduced picture keeps the
/// geometry the area resize after it expects.
///
/// Rows that arrive top to bottom need sums for one row of boxes; rows that
/// arrive pass by pass (Adam7 interlacing) need sums for every box. A factor
/// of 1 copies the pixels as they are.
class BoxReducer {
public:
    /// Boxes stay below 4096 x 4096 pixels, whose sums fit in 32 bits.
    static constexpr int kMaxFactor = 2048;

    /// `width` and `height` are the stored size; `factor` is clamped to
    /// 1...kMaxFactor and to the size. Throws std::bad_alloc.
    BoxReducer(int width, int height, int factor, bool rowsInOrder);

    /// Adds `count` pixels of source row `y` (0...height - 1) found at the
    /// columns x0, x0 + step, ... (all inside the width). With rows in
    /// order, `y` never goes back. Never allocates and never throws, so it
    /// may run between libpng's setjmp and its error handler's longjmp.
    void add(int y, int x0, int step, const std::uint8_t* rgba, int count) noexcept;

    /// The reduced picture, once every source pixel was added.
    Image finish();

private:
    /// First source column of box `box`, first source row of band `band`.
    int columnStart(int box) const noexcept;
    int rowStart(int band) const noexcept;
    int bandOf(int y) const noexcept;
    void flushBand(int band) noexcept;
    std::uint32_t* sumsOfBand(int band) noexcept;

    int width_;
    int height_;
    int factor_;
    bool rowsInOrder_;
    int reducedWidth_;
    int reducedHeight_;
    int currentBand_ = 0;
    std::vector<std::uint32_t> sums_;  // four per box, one band or all bands
    std::vector<std::uint8_t> out_;
};

}  // namespace nadrel::image::detail
