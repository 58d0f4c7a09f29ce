// The spectrum of a stretch of samples, for the tests that hear an
// instrument by numbers: a Hann-windowed power spectrum averaged over
// half-overlapping segments, and the measures taken from it.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "synth/tuning.h"

// The power of each bin, 0 to n / 2, of x[from, to) cut into segments of
// `n` samples (a power of two) that overlap by half, each windowed.
inline std::vector<double> averaged_spectrum(const std::vector<double>& x, std::size_t from, std::size_t to, int n) {
    std::vector<double> power(static_cast<std::size_t>(n / 2 + 1), 0.0);
    int segments = 0;
    for (std::size_t start = from; start + static_cast<std::size_t>(n) <= to;
         start += static_cast<std::size_t>(n / 2)) {
        std::vector<std::complex<double>> a(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * synth::PI * i / n);
            a[static_cast<std::size_t>(i)] = x[start + static_cast<std::size_t>(i)] * window;
        }
        // An iterative radix-2 transform.
        for (int i = 1, j = 0; i < n; ++i) {
            int bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(a[static_cast<std::size_t>(i)], a[static_cast<std::size_t>(j)]);
        }
        for (int length = 2; length <= n; length <<= 1) {
            const std::complex<double> turn = std::polar(1.0, -2.0 * synth::PI / length);
            for (int i = 0; i < n; i += length) {
                std::complex<double> w = 1.0;
                for (int k = 0; k < length / 2; ++k) {
                    const auto p = static_cast<std::size_t>(i + k);
                    const auto q = static_cast<std::size_t>(i + k + length / 2);
                    const std::complex<double> u = a[p];
                    const std::complex<double> v = a[q] * w;
                    a[p] = u + v;
                    a[q] = u - v;
                    w *= turn;
                }
            }
        }
        for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(a[k]);
        ++segments;
    }
    for (double& p : power) p /= segments > 0 ? segments : 1;
    return power;
}

// The hertz of bin `k` of a spectrum of segments of `n` samples.
inline double bin_hz(std::size_t k, int n) { return static_cast<double>(k) * synth::SAMPLE_RATE / n; }

// The spectral centroid in hertz: the bins' frequencies weighted by their
// magnitudes.
inline double centroid_hz(const std::vector<double>& power, int n) {
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        weighted += bin_hz(k, n) * std::sqrt(power[k]);
        total += std::sqrt(power[k]);
    }
    return weighted / total;
}

// The spectral flatness of the bins from `low` to `high` hertz: their
// power's geometric mean over its arithmetic mean, 1 for white noise and
// near 0 for a tone.
inline double flatness(const std::vector<double>& power, int n, double low, double high) {
    double logs = 0.0;
    double sum = 0.0;
    int bins = 0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        if (bin_hz(k, n) >= low && bin_hz(k, n) <= high) {
            logs += std::log(power[k] + 1e-300);
            sum += power[k];
            ++bins;
        }
    }
    return std::exp(logs / bins) / (sum / bins);
}

// The share of the power below `hertz`.
inline double share_below(const std::vector<double>& power, int n, double hertz) {
    double below = 0.0;
    double total = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        (bin_hz(k, n) < hertz ? below : total) += power[k];
    }
    return below / (below + total);
}
