#pragma once

#include <vector>

#include "LocalModels/Whisper/WhisperConfig.h"

namespace qm {

// Whisper's audio front end: a Hann-windowed short-time Fourier transform (centred frames,
// reflected at the edges), its power through triangular mel filters (Slaney's scale and
// area normalisation), log10, floored 8 below the loudest value and scaled to about ±1.
// Any thread; const after construction.
class LogMelSpectrogram {
public:
    explicit LogMelSpectrogram(const WhisperConfig& config);

    // [melBins, frames] for 16 kHz `samples`, cut or zero-padded to frames · hop samples.
    std::vector<float> compute(const std::vector<float>& samples, int frames) const;
    // The filters, [melBins, fftLength / 2 + 1], from 0 Hz to half the sample rate.
    static std::vector<float> melFilters(int melBins, int fftLength, int sampleRate);

private:
    int m_melBins;
    int m_fftLength;
    int m_hopLength;
    int m_bins;
    std::vector<float> m_window;
    std::vector<float> m_basis;    // [fftLength, 2 · bins]: cosines then negated sines
    std::vector<float> m_filters;  // [melBins, bins]
};

}  // namespace qm
