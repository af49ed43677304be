#include "Voice/Audio/CaptureConverter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Voice/Audio/SystemAudioReferenceCapture.h"

namespace qm {

void CaptureConverter::reset() { m_configured = false; }

void CaptureConverter::configure(const AudioFormat& format) {
    m_format = format;
    m_configured = true;
    m_step = double(format.sampleRate) / targetSampleRate;
    const double ratio = std::min(1.0, 1.0 / m_step);
    // Cutoff at 0.9 of the lower Nyquist frequency, as a fraction of the source rate.
    const double cutoff = 0.9 * ratio;
    m_halfTaps = int(std::ceil(8.0 / ratio));
    const int width = 2 * m_halfTaps;
    m_kernel.assign(std::size_t(kPhases + 1) * width, 0.0f);
    for (int phase = 0; phase <= kPhases; ++phase) {
        const double fraction = double(phase) / kPhases;
        double sum = 0;
        for (int tap = 0; tap < width; ++tap) {
            // Distance from the output position to source sample (floor - halfTaps + 1 + tap).
            const double x = double(tap - m_halfTaps + 1) - fraction;
            const double argument = std::numbers::pi * cutoff * x;
            const double sinc = x == 0 ? 1.0 : std::sin(argument) / argument;
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / (m_halfTaps + 1));
            const double weight = cutoff * sinc * window;
            m_kernel[std::size_t(phase) * width + tap] = float(weight);
            sum += weight;
        }
        // Unity gain at DC for every phase.
        for (int tap = 0; tap < width; ++tap) m_kernel[std::size_t(phase) * width + tap] /= float(sum);
    }
    m_pending.clear();
    m_pendingStart = 0;
    m_received = 0;
    m_nextPosition = 0;
}

CaptureConverter::Output CaptureConverter::convert(const AudioBlock& block) {
    Output output;
    if (!block.format.isValid() || block.data.isEmpty()) return output;
    if (!m_configured || !(block.format == m_format)) configure(block.format);

    const auto mono = SystemAudioReferenceCapture::monoSamples(block);
    const std::int64_t blockStart = m_received;
    m_pending.insert(m_pending.end(), mono.begin(), mono.end());
    m_received += std::int64_t(mono.size());

    const int width = 2 * m_halfTaps;
    bool first = true;
    while (true) {
        const auto base = std::int64_t(std::floor(m_nextPosition));
        const std::int64_t firstTap = base - m_halfTaps + 1;
        if (firstTap + width > m_received) break;
        const int phase = int(std::lround((m_nextPosition - double(base)) * kPhases));
        const float* weights = &m_kernel[std::size_t(phase) * width];
        double value = 0;
        for (int tap = 0; tap < width; ++tap) {
            const std::int64_t index = firstTap + tap;
            // Before the first sample the stream counts as silent.
            if (index >= m_pendingStart) value += weights[tap] * m_pending[std::size_t(index - m_pendingStart)];
        }
        if (first) {
            output.timestamp = block.timestamp + (m_nextPosition - double(blockStart)) / m_format.sampleRate;
            first = false;
        }
        const double scaled = std::clamp(std::round(value * 32768.0), -32768.0, 32767.0);
        output.samples.push_back(std::int16_t(scaled));
        m_nextPosition += m_step;
    }
    const std::int64_t keepFrom = std::int64_t(std::floor(m_nextPosition)) - m_halfTaps + 1;
    if (keepFrom > m_pendingStart) {
        const auto drop = std::min<std::int64_t>(keepFrom - m_pendingStart, std::int64_t(m_pending.size()));
        m_pending.erase(m_pending.begin(), m_pending.begin() + drop);
        m_pendingStart += drop;
    }
    return output;
}

}  // namespace qm
