#pragma once

#include <QByteArray>
#include <cstdint>
#include <utility>
#include <vector>

// Test tones and how strongly a frequency sounds in recorded samples (mono
// 16-bit; 48000 Hz unless given).
namespace Tones {

constexpr int defaultRate = 48000;

// seconds of a sine at frequency with the given peak.
std::vector<int16_t> sine(double frequency, double seconds, int peak = 6000, int rate = defaultRate);
// The samples as raw little-endian bytes, as pacat plays them.
QByteArray bytes(const std::vector<int16_t>& samples);

// The amplitude of frequency in n samples (the Goertzel filter).
double amplitudeAt(const int16_t* samples, int n, double frequency, int rate = defaultRate);

// The strongest windowMs of wanted in the samples (windows half overlapping),
// and other's amplitude in that window.
std::pair<double, double> strongest(const std::vector<int16_t>& samples, double wanted, double other,
    int rate = defaultRate, int windowMs = 100);

} // namespace Tones
