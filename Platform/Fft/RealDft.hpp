#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace nadrel::fft {

/// A forward real DFT of one fixed length over FFTW, in double precision:
/// X_k = sum_j x_j e^(-2 pi i jk/n) for k = 0 ... n/2, unscaled. Plans are
/// made under a process-wide lock (the FFTW planner is not reentrant);
/// transforming is lock-free. One instance per thread at a time.
class RealDft {
public:
    /// None unless `length` is even and at least 2.
    static std::unique_ptr<RealDft> make(std::size_t length);
    ~RealDft();
    RealDft(const RealDft&) = delete;
    RealDft& operator=(const RealDft&) = delete;

    std::size_t length() const noexcept { return length_; }
    /// `input` holds `length` samples; the result holds length/2 + 1 bins and
    /// stays valid until the next call.
    std::span<const std::complex<double>> forward(std::span<const double> input) noexcept;

private:
    struct Plan;
    RealDft(std::unique_ptr<Plan> plan, std::size_t length);

    std::unique_ptr<Plan> plan_;
    std::size_t length_;
};

}  // namespace nadrel::fft
