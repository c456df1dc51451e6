#include "Platform/Fft/RealDft.hpp"

#include "Platform/Concurrency/Mutex.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cstring>

namespace nadrel::fft {

namespace {

Mutex& plannerMutex() {
    static Mutex mutex;
    return mutex;
}

}  // namespace

struct RealDft::Plan {
    double* in = nullptr;
    fftw_complex* out = nullptr;
    fftw_plan plan = nullptr;
    ~Plan() {
        MutexLock lock(plannerMutex());
        if (plan) fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }
};

std::unique_ptr<RealDft> RealDft::make(std::size_t length) {
    if (length < 2 || length % 2 != 0 || length > (std::size_t{1} << 30)) return nullptr;
    auto plan = std::make_unique<Plan>();
    {
        MutexLock lock(plannerMutex());
        plan->in = fftw_alloc_real(length);
        plan->out = fftw_alloc_complex(length / 2 + 1);
        if (!plan->in || !plan->out) return nullptr;
        plan->plan = fftw_plan_dft_r2c_1d(static_cast<int>(length), plan->in, plan->out, FFTW_ESTIMATE);
    }
    if (!plan->plan) return nullptr;
    return std::unique_ptr<RealDft>(new RealDft(std::move(plan), length));
}

RealDft::RealDft(std::unique_ptr<Plan> plan, std::size_t length) : plan_(std::move(plan)), length_(length) {}

RealDft::~RealDft() = default;

std::span<const std::complex<double>> RealDft::forward(std::span<const double> input) noexcept {
    const std::size_t n = std::min(input.size(), length_);
    std::copy_n(input.data(), n, plan_->in);
    std::fill(plan_->in + n, plan_->in + length_, 0.0);
    fftw_execute(plan_->plan);
    // fftw_complex is layout-compatible with std::complex<double>.
    return {reinterpret_cast<const std::complex<double>*>(plan_->out), length_ / 2 + 1};
}

}  // namespace nadrel::fft
