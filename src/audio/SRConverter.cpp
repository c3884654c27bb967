#include "audio/SRConverter.h"

#include "app/Logger.h"
#include "session/RingBuffer.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
constexpr int bytesPerSample = 2;

// trunc(f × 32767) as int16; a value beyond the int16 range wraps around (only
// its low 16 bits are kept). Going through a wide integer keeps the conversion
// defined for any finite value.
int16_t toSample(float f)
{
    const double scaled = std::trunc(double(f) * 32767.0);
    if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15)
        return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(scaled) & 0xFFFF));
}
} // namespace

SRConverter::SRConverter(QObject* parent, int inputChannels, int outputChannels)
    : QObject(parent)
    , inputChannels(inputChannels)
    , outputChannels(outputChannels)
{
    outputFifo = std::make_unique<RingBuffer>(outputChannels * fifoBytesPerChannel);
    inputFifo = std::make_unique<RingBuffer>(inputChannels * fifoBytesPerChannel);

    int error = 0;
    inputConverter
        = src_callback_new(&SRConverter::inputCallback, SRC_SINC_FASTEST, inputChannels, &error, this);
    if (inputConverter)
        outputConverter
            = src_callback_new(&SRConverter::outputCallback, SRC_SINC_FASTEST, outputChannels, &error, this);
    if (!inputConverter || !outputConverter) {
        const QString line = QStringLiteral("SRConverter - Failed to initialize Sample Rate Converter: %1")
                                 .arg(QString::fromUtf8(src_strerror(error)));
        Logger::instance()->setConsole(line);
        // The in-memory log goes with the process: say it where it can still be read.
        qCritical("%s", qPrintable(line));
        std::_Exit(1);
    }

    inputPiece.assign(size_t(pieceFrames) * inputChannels, 0);
    outputPiece.assign(size_t(pieceFrames) * outputChannels, 0);
    inputPieceFloats.assign(inputPiece.size(), 0.0f);
    outputPieceFloats.assign(outputPiece.size(), 0.0f);
    work.assign(workSamples, 0.0f);
}

SRConverter::~SRConverter()
{
    src_delete(inputConverter);
    src_delete(outputConverter);
}

void SRConverter::setInputRatio(float ratio)
{
    inputRatio = ratio;
}

void SRConverter::setOutputRatio(float ratio)
{
    outputRatio = ratio;
}

void SRConverter::writeInput(const int16_t* samples, int frames)
{
    write(*inputFifo, inputChannels, samples, frames);
}

void SRConverter::writeOutput(const int16_t* samples, int frames)
{
    write(*outputFifo, outputChannels, samples, frames);
}

int SRConverter::inputFramesAvailable() const
{
    return inputFifo->available() / inputChannels / bytesPerSample;
}

int SRConverter::outputFramesFree() const
{
    return outputFifo->freeSpace() / outputChannels / bytesPerSample;
}

void SRConverter::readInput(int16_t* destination, int frames)
{
    read(inputConverter, *inputFifo, inputRatio, inputChannels, destination, frames);
}

void SRConverter::readOutput(int16_t* destination, int frames)
{
    read(outputConverter, *outputFifo, outputRatio, outputChannels, destination, frames);
}

long SRConverter::inputCallback(void* converter, float** data)
{
    auto* self = static_cast<SRConverter*>(converter);
    return pull(
        *self->inputFifo, self->inputChannels, self->inputPiece.data(), self->inputPieceFloats.data(), data);
}

long SRConverter::outputCallback(void* converter, float** data)
{
    auto* self = static_cast<SRConverter*>(converter);
    return pull(*self->outputFifo, self->outputChannels, self->outputPiece.data(),
        self->outputPieceFloats.data(), data);
}

// All or nothing: a block that does not fit whole is dropped.
void SRConverter::write(RingBuffer& fifo, int channels, const int16_t* samples, int frames)
{
    const int bytes = frames * channels * bytesPerSample;
    if (frames <= 0 || fifo.freeSpace() < bytes)
        return;
    fifo.write(samples, bytes);
}

// Served whole or not at all: with fewer frames stored than asked for, the
// destination keeps what it held.
void SRConverter::read(
    SRC_STATE* state, RingBuffer& fifo, double ratio, int channels, int16_t* destination, int frames)
{
    const int samples = frames * channels;
    if (frames <= 0 || samples > workSamples || fifo.available() / channels / bytesPerSample < frames)
        return;
    const long produced = std::max(0L, src_callback_read(state, ratio, frames, work.data()));
    // Frames the library could not produce are silence, never the previous read's leftovers.
    std::fill(work.begin() + std::min<long>(produced * channels, samples), work.begin() + samples, 0.0f);
    for (int i = 0; i < samples; ++i)
        destination[i] = toSample(work[i]);
}

// Hands the library the next 128 frames of the FIFO, or 128 frames of silence
// when the FIFO holds fewer (the FIFO is then left alone).
long SRConverter::pull(RingBuffer& fifo, int channels, int16_t* piece, float* buffer, float** data)
{
    const int samples = pieceFrames * channels;
    std::fill(piece, piece + samples, int16_t(0));
    const int bytes = samples * bytesPerSample;
    if (fifo.available() >= bytes)
        fifo.read(piece, bytes);
    for (int i = 0; i < samples; ++i)
        buffer[i] = float(piece[i] / 32767.0);
    *data = buffer;
    return pieceFrames;
}
