#include "LocalModels/Whisper/LogMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "LocalModels/Tensors/TensorKernels.h"

namespace qm {

namespace {

// Slaney's mel scale: linear to 1 kHz, logarithmic above.
constexpr double kLinearStep = 200.0 / 3;
constexpr double kBreakHertz = 1000.0;
constexpr double kBreakMel = kBreakHertz / kLinearStep;
const double kLogStep = std::log(6.4) / 27.0;

double hertzToMel(double hertz) {
    return hertz < kBreakHertz ? hertz / kLinearStep : kBreakMel + std::log(hertz / kBreakHertz) / kLogStep;
}

double melToHertz(double mel) {
    return mel < kBreakMel ? mel * kLinearStep : kBreakHertz * std::exp(kLogStep * (mel - kBreakMel));
}

}  // namespace

std::vector<float> LogMelSpectrogram::melFilters(int melBins, int fftLength, int sampleRate) {
    const int bins = fftLength / 2 + 1;
    const double top = sampleRate / 2.0;
    std::vector<double> edges(static_cast<std::size_t>(melBins) + 2);
    const double topMel = hertzToMel(top);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHertz(topMel * static_cast<double>(i) / static_cast<double>(melBins + 1));
    std::vector<float> filters(static_cast<std::size_t>(melBins) * bins, 0.0f);
    for (int m = 0; m < melBins; ++m) {
        const double lower = edges[m];
        const double centre = edges[m + 1];
        const double upper = edges[m + 2];
        const double area = 2.0 / (upper - lower);
        for (int b = 0; b < bins; ++b) {
            const double hertz = top * b / (bins - 1);
            const double rising = (hertz - lower) / (centre - lower);
            const double falling = (upper - hertz) / (upper - centre);
            filters[static_cast<std::size_t>(m) * bins + b] =
                static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return filters;
}

LogMelSpectrogram::LogMelSpectrogram(const WhisperConfig& config)
    : m_melBins(config.melBins),
      m_fftLength(config.fftLength),
      m_hopLength(config.hopLength),
      m_bins(config.fftLength / 2 + 1),
      m_filters(melFilters(config.melBins, config.fftLength, config.sampleRate)) {
    // The periodic window, as a transform over frames that follow each other wants.
    m_window.resize(m_fftLength);
    for (int n = 0; n < m_fftLength; ++n)
        m_window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / m_fftLength));
    m_basis.resize(static_cast<std::size_t>(m_fftLength) * 2 * m_bins);
    for (int n = 0; n < m_fftLength; ++n) {
        for (int k = 0; k < m_bins; ++k) {
            const double angle = 2 * std::numbers::pi * static_cast<double>(k) * n / m_fftLength;
            m_basis[static_cast<std::size_t>(n) * 2 * m_bins + k] = static_cast<float>(std::cos(angle));
            m_basis[static_cast<std::size_t>(n) * 2 * m_bins + m_bins + k] = static_cast<float>(-std::sin(angle));
        }
    }
}

std::vector<float> LogMelSpectrogram::compute(const std::vector<float>& samples, int frames) const {
    const int length = frames * m_hopLength;
    const int half = m_fftLength / 2;
    // The signal cut or padded to its length, reflected by half a window at each end.
    std::vector<float> padded(static_cast<std::size_t>(length) + 2 * half, 0.0f);
    auto sample = [&](int index) {
        return index >= 0 && index < static_cast<int>(samples.size()) && index < length ? samples[index] : 0.0f;
    };
    for (int i = 0; i < length; ++i) padded[half + i] = sample(i);
    for (int i = 1; i <= half; ++i) {
        padded[half - i] = padded[half + std::min(i, length - 1)];
        padded[half + length - 1 + i] = padded[half + std::max(0, length - 1 - i)];
    }
    std::vector<float> windowed(static_cast<std::size_t>(frames) * m_fftLength);
    for (int f = 0; f < frames; ++f)
        for (int n = 0; n < m_fftLength; ++n)
            windowed[static_cast<std::size_t>(f) * m_fftLength + n] =
                padded[static_cast<std::size_t>(f) * m_hopLength + n] * m_window[n];
    std::vector<float> spectrum(static_cast<std::size_t>(frames) * 2 * m_bins);
    TensorKernels::multiply(windowed.data(), frames, m_fftLength, m_fftLength, m_basis.data(), 2 * m_bins, 2 * m_bins,
                            false, spectrum.data(), 2 * m_bins);
    std::vector<float> power(static_cast<std::size_t>(frames) * m_bins);
    for (int f = 0; f < frames; ++f) {
        const float* row = spectrum.data() + static_cast<std::size_t>(f) * 2 * m_bins;
        for (int k = 0; k < m_bins; ++k)
            power[static_cast<std::size_t>(f) * m_bins + k] = row[k] * row[k] + row[m_bins + k] * row[m_bins + k];
    }
    // [melBins, frames] = filters · powerᵀ
    std::vector<float> mel(static_cast<std::size_t>(m_melBins) * frames);
    TensorKernels::multiply(m_filters.data(), m_melBins, m_bins, m_bins, power.data(), frames, m_bins, true, mel.data(),
                            frames);
    float loudest = -std::numeric_limits<float>::infinity();
    for (float& value : mel) {
        value = std::log10(std::max(value, 1e-10f));
        loudest = std::max(loudest, value);
    }
    for (float& value : mel) value = (std::max(value, loudest - 8.0f) + 4.0f) / 4.0f;
    return mel;
}

}  // namespace qm
