// Feeds arbitrary bytes to AudioFile's load from memory, the way the player
// loads its sounds and the recordings browser its files: any input must load
// or be refused, never crash, read outside the bytes, or leave samples that are
// not numbers within ±1. A loaded file is then played through the player's
// sample conversion, cropped and read at its edges.

#include "audio/AudioPlayer.h"
#include "recording/AudioFile.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        qInstallMessageHandler(quiet);
        // Small limits keep every input quick to convert.
        AudioFile::setSampleLimit(1 << 20);
        return true;
    }();
    (void)ready;

    AudioFile file;
    file.setSampleRate(48000);
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    if (!file.load(QStringLiteral("fuzz.wav"), bytes)) {
        check(file.frames() == 0);
        return 0;
    }
    const int frames = file.frames();
    check(frames == int(file.leftSamples().size()));
    check(file.channels() == 1 ? file.rightSamples().empty() : int(file.rightSamples().size()) == frames);
    for (int i = 0; i < frames; ++i) {
        float left = 2.0f;
        float right = 2.0f;
        file.sampleAt(i, &left, &right);
        check(std::fabs(left) <= 1.0f && std::fabs(right) <= 1.0f);
        AudioPlayer::outputSample(left, 1.5f);
        AudioPlayer::outputSample(right, 1e30f);
    }
    file.crop(0.25f, 0.75f);
    float left = 0;
    float right = 0;
    file.sampleAt(file.frames(), &left, &right);
    file.sampleAt(-1, &left, &right);
    return 0;
}
