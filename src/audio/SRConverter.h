#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <samplerate.h>
#include <vector>

class RingBuffer;

// Sample-rate conversion between the stream's rate and the 48000 Hz of the wire
// and the mix, one direction each way. Each direction is a byte FIFO of
// interleaved int16 frames behind a libsamplerate converter in callback mode,
// which pulls its input from the FIFO in pieces of 128 frames (silence when the
// FIFO holds less). Writes that do not fit and reads that cannot be served whole
// do nothing. Everything but construction and the ratio setters runs on the
// audio callback thread and never allocates.
class SRConverter : public QObject
{
    Q_OBJECT

public:
    static constexpr int pieceFrames = 128;
    static constexpr int fifoBytesPerChannel = 2048;
    static constexpr int workSamples = 8192;

    // A converter that cannot be made ends the process with status 1.
    SRConverter(QObject* parent, int inputChannels, int outputChannels);
    ~SRConverter() override;

    void setInputRatio(float ratio);
    void setOutputRatio(float ratio);

    void writeInput(const int16_t* samples, int frames);
    void writeOutput(const int16_t* samples, int frames);

    int inputFramesAvailable() const;
    int outputFramesFree() const;

    void readInput(int16_t* destination, int frames);
    void readOutput(int16_t* destination, int frames);

private:
    static long inputCallback(void* converter, float** data);
    static long outputCallback(void* converter, float** data);

    static void write(RingBuffer& fifo, int channels, const int16_t* samples, int frames);
    void read(
        SRC_STATE* state, RingBuffer& fifo, double ratio, int channels, int16_t* destination, int frames);
    static long pull(RingBuffer& fifo, int channels, int16_t* piece, float* buffer, float** data);

    float inputRatio = 1.0f;
    float outputRatio = 1.0f;
    int inputChannels;
    int outputChannels;
    SRC_STATE* outputConverter = nullptr;
    SRC_STATE* inputConverter = nullptr;
    std::unique_ptr<RingBuffer> outputFifo;
    std::unique_ptr<RingBuffer> inputFifo;

    // Fixed buffers: what each callback hands the library, and the float result of a read.
    std::vector<int16_t> inputPiece;
    std::vector<int16_t> outputPiece;
    std::vector<float> inputPieceFloats;
    std::vector<float> outputPieceFloats;
    std::vector<float> work;
};
