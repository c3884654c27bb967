#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <sndfile.h>
#include <vector>

class QThread;

// One audio file held whole in memory as two float vectors, left and right,
// converted to the target sample rate and normalised (the loudest sample
// becomes ±1), so that it can be played sample by sample from the audio thread
// or drawn as a waveform. Reads whatever libsndfile reads, from a path or from
// bytes in memory; can crop itself and save itself as a 32-bit float WAV file.
//
// Loads, crops and saves run on the caller's thread; sampleAt may be called
// from another thread as long as no load or crop runs meanwhile.
//
// loadOverview is the exception: for drawing a recording of any length it reads
// the file on a thread of its own and keeps only one peak per channel for each
// of a bounded number of slices of the file, so that neither the caller's
// thread nor the memory held grows with the file's length. The peaks replace
// the samples on the object's thread once the whole file was read.
class AudioFile : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int sampleRate READ sampleRate WRITE setSampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString info READ info CONSTANT)
    Q_PROPERTY(bool readOnly READ readOnly CONSTANT)
    Q_PROPERTY(int size READ size NOTIFY framesChanged)
    Q_PROPERTY(int duration READ duration NOTIFY framesChanged)
    Q_PROPERTY(int frames READ frames NOTIFY framesChanged)
    Q_PROPERTY(int channels READ channels NOTIFY channelsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    // Longest sound accepted, in interleaved samples, both as decoded and as
    // converted: over three hours of 48000 Hz stereo.
    static constexpr qint64 defaultSampleLimit = qint64(1) << 30;

    // The slices of a file that loadOverview keeps by default: wider than the
    // widest waveform drawn.
    static constexpr int defaultOverviewFrames = 16384;

    // A file read down to one peak per slice: the sample of the largest
    // magnitude (its sign kept) of channel 0 in left and channel 1 in right.
    struct Overview
    {
        bool opened = false;
        int channels = 0;
        qint64 sourceFrames = 0;
        std::vector<float> left;
        std::vector<float> right;
    };

    // Reads the file at path into at most frames slices of equal length;
    // stops early, with what it has, once cancel is set. Runs on any thread.
    static Overview readOverview(const QString& path, int frames, const std::atomic<bool>& cancel);

    explicit AudioFile(QObject* parent = nullptr);
    ~AudioFile() override;

    int sampleRate() const { return rate; }
    void setSampleRate(int sampleRate);
    QString name() const;
    QString info() const;
    bool readOnly() const { return memoryOnly; }
    int size() const { return sizeKb; }
    int duration() const;
    int frames() const { return frameCount; }
    int channels() const { return channelCount; }
    bool loading() const { return job != nullptr; }

    // Writes the left and right sample of a frame from 0 to frames - 1 (a mono
    // file gives its one sample on both); any other index writes nothing.
    void sampleAt(qint64 index, float* leftSample, float* rightSample) const
    {
        if (index < 0 || index >= qint64(frameCount))
            return;
        *leftSample = left[size_t(index)];
        *rightSample = channelCount == 1 ? left[size_t(index)] : right[size_t(index)];
    }

    const std::vector<float>& leftSamples() const { return left; }
    const std::vector<float>& rightSamples() const { return right; }

    // The in-memory reader's seek: the new position for offset from whence
    // (SEEK_SET, SEEK_CUR, SEEK_END) in data of size bytes; -1 for a position
    // before the start or one that does not fit, the position itself for an
    // unknown whence.
    static qint64 seekTarget(qint64 position, qint64 size, qint64 offset, int whence);

    // The longest sound later loads accept, in interleaved samples (see
    // defaultSampleLimit); the fuzz target lowers it.
    static void setSampleLimit(qint64 samples);

public Q_SLOTS:
    bool load(const QString& filename);
    bool load(const QString& name, const QByteArray& bytes);
    bool save(const QString& filename);
    bool crop(float start, float end);
    // Starts reading a peak overview of the file (see the class comment); the
    // samples held stay until it ends with overviewLoaded. A later load of any
    // kind takes the place of one still running. After it, frames counts the
    // slices (normalised like a load), not the file's frames. False when the
    // reading could not be started.
    bool loadOverview(const QString& filename, int frames = defaultOverviewFrames);

Q_SIGNALS:
    void sampleRateChanged();
    void nameChanged();
    void sizeChanged();
    void framesChanged();
    void channelsChanged();
    void loadingChanged();
    void overviewLoaded(bool success);

private:
    bool readAll(SNDFILE* file, const SF_INFO& format);
    static void normalise(std::vector<float>& samples);
    void clear();
    struct OverviewJob;
    void cancelOverview();
    void takeOverview(const std::shared_ptr<OverviewJob>& finished);

    static sf_count_t virtualLength(void* user);
    static sf_count_t virtualSeek(sf_count_t offset, int whence, void* user);
    static sf_count_t virtualRead(void* target, sf_count_t count, void* user);
    static sf_count_t virtualWrite(const void* source, sf_count_t count, void* user);
    static sf_count_t virtualTell(void* user);

    QByteArray data;
    qint64 position = 0;
    bool memoryOnly = false;
    int sizeKb = 0;
    int rate = 0;
    int channelCount = 0;
    int frameCount = 0;
    QString filename;
    std::vector<float> left;
    std::vector<float> right;
    // The overview being read, if any, and every reading thread not ended yet.
    std::shared_ptr<OverviewJob> job;
    std::vector<QThread*> readers;
};
