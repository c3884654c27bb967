/*
 * Decodes sound through libsndfile into normalised left and right vectors, by two routes. A load
 * runs on the caller's thread: it opens a path, or bytes in memory through callbacks, and passes
 * the result to readAll, which decodes, resamples and splits it. loadOverview instead gives a
 * shared job to a thread that keeps one peak per slice, and takeOverview swaps the peaks in on the
 * object's thread if that job is still the current one. Loads and crops first cancel a running
 * overview, so a late result can't overwrite newer samples.
 */
#include "recording/AudioFile.h"

#include "platform/RegularFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <samplerate.h>

namespace {
// One limit for all objects, atomic because they may load on different threads. readOverview
// doesn't apply it: its memory is bounded by the slice count.
std::atomic<qint64> sampleLimit{AudioFile::defaultSampleLimit};

// A regular file only: the read of a FIFO would wait for a writer for good.
SNDFILE* openForReading(const QString& path, SF_INFO& format)
{
    // SF_TRUE hands the descriptor over to libsndfile, so the callers' sf_close also closes it and
    // nothing here may close it again.
    const int fd = platform::openRegularFile(path);
    return fd < 0 ? nullptr : sf_open_fd(fd, SFM_READ, &format, SF_TRUE);
}

// Samples that are not numbers (a float file can hold them) would poison the
// normalisation and every conversion to integers after it: they become silence.
inline float finite(float sample)
{
    return std::isfinite(sample) ? sample : 0.0f;
}
} // namespace

AudioFile::AudioFile(QObject* parent)
    : QObject(parent)
{
}

// Shared by the object and its reading thread. Once the thread runs, the object writes only cancel
// and leaves result alone until the thread has finished, so no other field needs to be atomic.
struct AudioFile::OverviewJob
{
    QString path;
    int frames = 0;
    std::atomic<bool> cancel{false};
    Overview result;
};

AudioFile::~AudioFile()
{
    // A reader only checks its flag between blocks: this waits for one block.
    cancelOverview();
    // Includes readers cancelled by earlier loads, since each stays listed until its finished call
    // has run. Calls still queued for this object die with it, so no reader is deleted twice.
    for (QThread* reader : readers) {
        reader->wait();
        delete reader;
    }
}

AudioFile::Overview AudioFile::readOverview(const QString& path, int frames, const std::atomic<bool>& cancel)
{
    Overview overview;
    SF_INFO format{};
    SNDFILE* file = openForReading(path, format);
    if (!file)
        return overview;
    overview.opened = true;
    overview.channels = format.channels;
    if (format.channels < 1 || format.frames <= 0 || frames < 1) {
        sf_close(file);
        return overview;
    }
    const qint64 channels = format.channels;
    // Both divisions round up. 10 frames in at most 6 slices give a length of 15 / 6 = 2 and 11 /
    // 2 = 5 slices: there can be fewer slices than asked for but not more, and the last may be
    // shorter.
    const qint64 sliceLength = (qint64(format.frames) + frames - 1) / frames;
    const qint64 slices = (qint64(format.frames) + sliceLength - 1) / sliceLength;
    overview.left.assign(size_t(slices), 0.0f);
    overview.right.assign(channels >= 2 ? size_t(slices) : 0, 0.0f);
    // The louder of two samples, the sign kept.
    const auto louder = [](float kept, float sample) {
        sample = finite(sample);
        return std::fabs(sample) > std::fabs(kept) ? sample : kept;
    };
    const qint64 block = std::max<qint64>(1, 4096 / channels);
    std::vector<float> buffer(size_t(block * channels));
    qint64 frame = 0;
    while (frame < format.frames && !cancel.load(std::memory_order_relaxed)) {
        const sf_count_t read = sf_readf_float(file, buffer.data(), block);
        if (read <= 0)
            break;
        // The header's count bounds the index too: the slices were sized from it, so a frame
        // beyond it could write past the vectors.
        for (qint64 i = 0; i < read && frame < format.frames; ++i, ++frame) {
            const size_t slice = size_t(frame / sliceLength);
            overview.left[slice] = louder(overview.left[slice], buffer[size_t(i * channels)]);
            if (channels >= 2)
                overview.right[slice] = louder(overview.right[slice], buffer[size_t(i * channels + 1)]);
        }
    }
    sf_close(file);
    overview.sourceFrames = frame;
    // A file shorter than its header says keeps only the slices it reached.
    const size_t reached = size_t((frame + sliceLength - 1) / sliceLength);
    overview.left.resize(reached);
    if (channels >= 2)
        overview.right.resize(reached);
    normalise(overview.left);
    normalise(overview.right);
    return overview;
}

bool AudioFile::loadOverview(const QString& path, int frames)
{
    cancelOverview();
    // Both lambdas below hold the job, so a cancelled one outlives job.reset() until its thread
    // and its finished call are done with it.
    auto started = std::make_shared<OverviewJob>();
    started->path = path;
    started->frames = frames;
    QThread* reader = QThread::create(
        [started] { started->result = readOverview(started->path, started->frames, started->cancel); });
    if (!reader) {
        qWarning().nospace() << "Cannot start reading " << path;
        return false;
    }
    reader->setObjectName(QStringLiteral("AudioFile overview"));
    readers.push_back(reader);
    // With this as the context, the call is queued to the object's thread, so the list of readers
    // and the samples are not touched by the reading thread.
    connect(reader, &QThread::finished, this, [this, reader, started] {
        readers.erase(std::remove(readers.begin(), readers.end(), reader), readers.end());
        delete reader;
        takeOverview(started);
    });
    const bool wasLoading = loading();
    job = started;
    reader->start();
    if (!wasLoading)
        Q_EMIT loadingChanged();
    return true;
}

// Doesn't wait: the thread stops at its next block, and takeOverview drops what it read because
// job no longer points to it.
void AudioFile::cancelOverview()
{
    if (!job)
        return;
    job->cancel.store(true);
    job.reset();
    Q_EMIT loadingChanged();
}

void AudioFile::takeOverview(const std::shared_ptr<OverviewJob>& finished)
{
    if (finished != job)
        return; // cancelled, or replaced by a later load
    // Cleared before the signals, so a slot that asks loading() gets false. finished still keeps
    // result alive.
    job.reset();
    Overview& result = finished->result;
    filename = finished->path;
    sizeKb = int(QFileInfo(filename).size() / 1000);
    if (!result.opened) {
        qWarning().nospace() << "Failed to open audio file " << filename;
        clear();
    } else {
        channelCount = result.channels;
        left.swap(result.left);
        right.swap(result.right);
        frameCount = int(left.size());
    }
    Q_EMIT framesChanged();
    Q_EMIT channelsChanged();
    Q_EMIT loadingChanged();
    Q_EMIT overviewLoaded(result.opened);
}

void AudioFile::setSampleLimit(qint64 samples)
{
    sampleLimit.store(samples);
}

void AudioFile::setSampleRate(int sampleRate)
{
    rate = sampleRate;
    Q_EMIT sampleRateChanged();
}

QString AudioFile::name() const
{
    return QFileInfo(filename).fileName();
}

QString AudioFile::info() const
{
    return QStringLiteral("%1 / %2 / %3")
        .arg(name(), QString::number(rate),
            channelCount == 2 ? QStringLiteral("STEREO") : QStringLiteral("MONO"));
}

int AudioFile::duration() const
{
    if (rate <= 0)
        return 0;
    // Rounded up to whole seconds: 72000 frames at 48000 Hz are 1.5 s and give 2.
    return int(std::ceil(float(frameCount) / float(rate)));
}

void AudioFile::clear()
{
    frameCount = 0;
    left.clear();
    right.clear();
}

bool AudioFile::load(const QString& path)
{
    cancelOverview();
    // readAll converts to this rate, so it must be set first. Refusing here replaces nothing: the
    // samples held stay.
    if (rate <= 0) {
        qWarning("Sample rate is not defined");
        return false;
    }
    filename = path;
    sizeKb = int(QFileInfo(path).size() / 1000);
    clear();

    SF_INFO format{};
    SNDFILE* file = openForReading(path, format);
    if (!file) {
        qWarning().nospace() << "Failed to open audio file " << path << ": " << sf_strerror(nullptr);
        Q_EMIT framesChanged();
        return false;
    }
    const bool loaded = readAll(file, format);
    sf_close(file);
    return loaded;
}

bool AudioFile::load(const QString& name, const QByteArray& bytes)
{
    cancelOverview();
    memoryOnly = true;
    filename = name;
    sizeKb = bytes.size() / 1000;
    // The bytes must be in place and the position back at 0 before sf_open_virtual, which reads
    // the header through the callbacks at once.
    data = bytes;
    position = 0;
    clear();

    SF_VIRTUAL_IO io{&AudioFile::virtualLength, &AudioFile::virtualSeek, &AudioFile::virtualRead,
        &AudioFile::virtualWrite, &AudioFile::virtualTell};
    SF_INFO format{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &format, this);
    if (!file) {
        qWarning().nospace() << "Failed to open audio file " << name << ": " << sf_strerror(nullptr);
        Q_EMIT framesChanged();
        return false;
    }
    const bool loaded = readAll(file, format);
    sf_close(file);
    return loaded;
}

// Decodes every frame, converts it to the target rate, splits it into left and
// right (channels 0 and 1 of each frame; further channels are dropped) and
// normalises each side.
bool AudioFile::readAll(SNDFILE* file, const SF_INFO& format)
{
    channelCount = format.channels;
    const qint64 channels = format.channels;
    const qint64 limit = sampleLimit.load();
    const auto refuse = [this](const char* why) {
        qWarning().nospace() << why << ": " << filename;
        clear();
        Q_EMIT framesChanged();
        Q_EMIT channelsChanged();
        return false;
    };
    if (channels < 1 || format.samplerate < 1)
        return refuse("Audio file has no channels or no sample rate");

    const qint64 block = std::max<qint64>(1, 4096 / channels);
    std::vector<float> interleaved;
    qint64 total = 0;
    // Grows block by block instead of allocating what the header claims, so a false length costs
    // no memory. The limit is tested after each block, which keeps any excess down to one block.
    for (;;) {
        interleaved.resize(size_t((total + block) * channels));
        const sf_count_t read = sf_readf_float(file, interleaved.data() + total * channels, block);
        if (read <= 0)
            break;
        total += read;
        if (total * channels > limit)
            return refuse("Audio file is too long");
    }
    if (format.frames >= 0 && total > format.frames)
        total = format.frames;
    interleaved.resize(size_t(total * channels));

    qint64 length = total;
    if (format.samplerate != rate) {
        const double ratio = double(rate) / double(format.samplerate);
        // Compared as a double before it becomes an integer and a size, since an extreme ratio
        // could overflow both. 1000 frames from 44100 to 48000 Hz give 1088.4, cut to 1088.
        const double converted = std::max(0.0, double(total) * ratio);
        if (converted * double(channels) > double(limit))
            return refuse("Audio file is too long");
        length = qint64(converted);
        std::vector<float> output(size_t(length * channels), 0.0f);
        const char* failure = nullptr;
        if (!src_is_valid_ratio(ratio)) {
            failure = "ratio out of range";
        } else if (total > 0 && length > 0) {
            SRC_DATA conversion{};
            conversion.data_in = interleaved.data();
            conversion.input_frames = long(total);
            conversion.data_out = output.data();
            conversion.output_frames = long(length);
            conversion.src_ratio = ratio;
            if (const int error = src_simple(&conversion, SRC_SINC_BEST_QUALITY, int(channels)))
                failure = src_strerror(error);
        }
        if (failure) {
            qWarning() << "Sample rate conversion failed" << failure;
            // A failed conversion still counts as loaded: it leaves silence of the expected
            // length, with any partial output wiped.
            std::fill(output.begin(), output.end(), 0.0f);
        }
        interleaved.swap(output);
    }

    // With two or more channels right is as long as left, and for mono it is empty; sampleAt and
    // save rely on this.
    left.resize(size_t(length));
    right.resize(channels >= 2 ? size_t(length) : 0);
    for (qint64 i = 0; i < length; ++i) {
        left[size_t(i)] = finite(interleaved[size_t(i * channels)]);
        if (channels >= 2)
            right[size_t(i)] = finite(interleaved[size_t(i * channels + 1)]);
    }
    interleaved = std::vector<float>();
    normalise(left);
    if (channelCount != 1)
        normalise(right);

    frameCount = int(left.size());
    Q_EMIT framesChanged();
    Q_EMIT channelsChanged();
    return true;
}

// The loudest sample becomes ±1, its sign kept; a silent channel stays silent.
void AudioFile::normalise(std::vector<float>& samples)
{
    // Samples -0.25 and 0.1 have a peak of 0.25 and a gain of 4, so they become -1 and 0.4. An
    // empty vector keeps the peak at 0 and returns below, before the division.
    float peak = 0.0f;
    for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    if (peak == 0.0f)
        return;
    // In double: the gain of a very quiet file does not fit a float.
    const double gain = 1.0 / double(peak);
    for (float& sample : samples)
        sample = float(double(sample) * gain);
}

bool AudioFile::crop(float start, float end)
{
    cancelOverview();
    // clamp lets a NaN through, and converting one to an index is undefined.
    if (std::isnan(start) || std::isnan(end)) {
        qWarning() << "Crop bounds are not numbers:" << start << end;
        return false;
    }
    start = std::clamp(start, 0.0f, 1.0f);
    end = std::clamp(end, 0.0f, 1.0f);
    start = std::min(start, end);
    // Keeps index i from int(n × start) while (n − 1) × end > i.
    const auto cut = [start, end](std::vector<float>& samples) {
        // 8 samples cut from 0.25 to 0.5: first is 2, bound is 7 × 0.5 = 3.5 and last is 4, so
        // indices 2 and 3 stay. The min is for long sounds, where float(n) can round above n;
        // clamp needs first <= n.
        const qint64 n = qint64(samples.size());
        const qint64 first = std::min(n, qint64(float(n) * start));
        const float bound = float(n - 1) * end;
        const qint64 last = std::clamp(qint64(std::ceil(double(bound))), first, n);
        samples = std::vector<float>(samples.begin() + first, samples.begin() + last);
    };
    cut(left);
    cut(right);
    frameCount = int(left.size());
    sizeKb = int((qint64(left.size()) + qint64(right.size())) * 4 / 1000);
    Q_EMIT framesChanged();
    return true;
}

bool AudioFile::save(const QString& path)
{
    // A file of more than two channels was split into left and right: that is
    // what there is to write.
    const int channels = std::min(channelCount, 2);
    SF_INFO format{};
    format.samplerate = rate;
    format.channels = channels;
    format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &format);
    if (!file) {
        qWarning().nospace() << "Failed to create audio file " << path << ": " << sf_strerror(nullptr);
        return false;
    }
    // Counted in single samples, not frames, so stereo expects twice frameCount. Comparing the two
    // after closing is how a short write, on a full disk for instance, is noticed.
    sf_count_t expected = 0;
    sf_count_t written = 0;
    if (channels == 2) {
        std::vector<float> interleaved(size_t(frameCount) * 2);
        for (size_t i = 0; i < size_t(frameCount); ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        expected = sf_count_t(interleaved.size());
        written = sf_write_float(file, interleaved.data(), expected);
    } else {
        expected = sf_count_t(left.size());
        written = sf_write_float(file, left.data(), expected);
    }
    sf_write_sync(file);
    sf_close(file);
    if (written != expected) {
        qWarning().nospace() << "Failed to write audio file " << path << ": " << written << " of " << expected
                             << " samples written";
        return false;
    }
    return true;
}

qint64 AudioFile::seekTarget(qint64 position, qint64 size, qint64 offset, int whence)
{
    qint64 base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = position;
        break;
    case SEEK_END:
        base = size;
        break;
    default:
        return position;
    }
    qint64 target = 0;
    // A position past the end is allowed, such as 150 in 100 bytes: virtualRead then reports the
    // end.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return -1;
    return target;
}

sf_count_t AudioFile::virtualLength(void* user)
{
    return static_cast<AudioFile*>(user)->data.size();
}

sf_count_t AudioFile::virtualSeek(sf_count_t offset, int whence, void* user)
{
    auto* self = static_cast<AudioFile*>(user);
    const qint64 target = seekTarget(self->position, self->data.size(), offset, whence);
    if (target < 0)
        return -1; // refused: the position stays where it is
    self->position = target;
    return target;
}

sf_count_t AudioFile::virtualRead(void* target, sf_count_t count, void* user)
{
    auto* self = static_cast<AudioFile*>(user);
    const qint64 size = self->data.size();
    // Returning here at the end keeps size - position above 0 for the copy below.
    if (count <= 0 || self->position >= size)
        return 0;
    const qint64 copied = std::min<qint64>(count, size - self->position);
    std::memcpy(target, self->data.constData() + self->position, size_t(copied));
    self->position += copied;
    return copied;
}

sf_count_t AudioFile::virtualWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t AudioFile::virtualTell(void* user)
{
    return static_cast<AudioFile*>(user)->position;
}
