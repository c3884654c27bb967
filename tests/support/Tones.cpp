/*
 * Generates sines and measures them again. strongest() moves a window over the samples and calls
 * amplitudeAt() for each position; the result is on the same scale as the peak given to sine().
 */
#include "Tones.h"

#include <algorithm>
#include <cmath>

namespace Tones {

std::vector<int16_t> sine(double frequency, double seconds, int peak, int rate)
{
    std::vector<int16_t> samples(size_t(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(peak * std::sin(2 * M_PI * frequency * double(i) / rate));
    return samples;
}

QByteArray bytes(const std::vector<int16_t>& samples)
{
    // This constructor copies the data, so the result may outlive the vector.
    return QByteArray(reinterpret_cast<const char*>(samples.data()), int(samples.size() * sizeof(int16_t)));
}

double amplitudeAt(const int16_t* samples, int n, double frequency, int rate)
{
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The factor 2 / n scales the magnitude to a peak: whole periods of a sine of peak 6000 give
    // about 6000. Rounding can push the sum just below zero, where the square root would be NaN,
    // hence the max.
    return n > 0 ? 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / n : 0.0;
}

std::pair<double, double> strongest(
    const std::vector<int16_t>& samples, double wanted, double other, int rate, int windowMs)
{
    const int window = rate * windowMs / 1000;
    double best = 0, bestOther = 0;
    // At 48000 Hz, 100 ms make a window of 4800 samples and a step of 2400. Samples shorter than
    // one window give 0 for both amplitudes.
    for (int i = 0; window > 0 && i + window <= int(samples.size()); i += window / 2) {
        const double amplitude = amplitudeAt(samples.data() + i, window, wanted, rate);
        if (amplitude > best) {
            best = amplitude;
            bestOther = amplitudeAt(samples.data() + i, window, other, rate);
        }
    }
    return {best, bestOther};
}

} // namespace Tones
