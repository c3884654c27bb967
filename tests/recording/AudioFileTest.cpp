// Audio files in memory: loading every format the client meets from a path and
// from memory, the conversion to the stream's rate, the split into left and
// right, normalisation, cropping and saving. The fixtures are written here with
// libsndfile, so each case shows what goes in.
#include "recording/AudioFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <sndfile.h>
#include <vector>

// Feeds AudioFile small sound files whose samples are known exactly and checks what it then holds.
// The helpers compute or take samples and write them with libsndfile into one temporary folder; a
// test loads such a file by path or as bytes, then compares sides, frame counts, signals and
// warnings. Slots ending in _data fill a table, and Qt Test runs the slot of the same name once
// per row. The folder and AudioFile's static sample limit outlive a single test, so file names may
// be overwritten and a changed limit must be put back. The metatype declared here lets sample
// vectors be table columns.
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

constexpr double pi = 3.14159265358979323846;

// Writes interleaved samples; returns false when libsndfile refuses.
bool writeSound(const QString& path, int format, int rate, int channels, const std::vector<float>& samples)
{
    SF_INFO info{};
    // For writing, libsndfile takes rate, channels and format from this struct, so all three must
    // be set before sf_open.
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    // A frame holds one sample for each channel, so 400 samples at 4 channels are 100 frames. The
    // division drops an incomplete last frame.
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    // The result is kept rather than returned at once, because sf_close has to run on success and
    // failure alike; closing also completes the file before a test reads it.
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    sf_close(file);
    return written;
}

// Left a 441 Hz sine at half scale; right (stereo) a 661.5 Hz one at a quarter.
std::vector<float> tones(int rate, int channels, int frames)
{
    // The vector starts as zeros and the loop fills channels 0 and 1 at most. The two sides differ
    // in pitch and loudness, so a swap or a mix of them shows up in the checks.
    std::vector<float> samples(size_t(frames) * size_t(channels));
    for (int i = 0; i < frames; ++i) {
        samples[size_t(i * channels)] = float(0.5 * std::sin(2 * pi * 441.0 * i / rate));
        if (channels == 2)
            samples[size_t(i * channels + 1)] = float(0.25 * std::sin(2 * pi * 661.5 * i / rate));
    }
    return samples;
}

// Frequency from the rising zero crossings, away from the edges.
double pitch(const std::vector<float>& samples, int rate)
{
    int first = -1;
    int last = -1;
    int crossings = 0;
    // A tenth is left out at each end, where rate conversion can distort the tone. With 48000
    // samples the margin is 4800 and i runs from 4801 to 43199.
    const size_t margin = samples.size() / 10;
    for (size_t i = margin + 1; i + margin < samples.size(); ++i) {
        // Zero counts as the upper side, so a sample that is exactly 0 gives one crossing, not
        // two. The first crossing only marks the start; each later one closes a whole period.
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (first < 0)
                first = int(i);
            else
                ++crossings;
            last = int(i);
        }
    }
    // Periods times rate over the samples they span. At 441 Hz and 48000 a period is about 108.8
    // samples; the span is some 38000 samples, so an error of one sample shifts the result by
    // about 0.01 Hz. With fewer than two crossings the answer is 0, which also avoids dividing by
    // zero.
    return crossings > 0 ? double(crossings) * rate / double(last - first) : 0.0;
}

// Loudest absolute value, 0 for an empty vector. A NaN sample is passed over, since comparing it
// with the current maximum is false.
float peak(const std::vector<float>& samples)
{
    float loudest = 0;
    for (float s : samples)
        loudest = std::max(loudest, std::fabs(s));
    return loudest;
}

} // namespace

class AudioFileTest : public QObject
{
    Q_OBJECT

private:
    // Deleted with its contents when the test object goes. Files stay until then, and writing a
    // name again, as several tests do with long.wav, replaces the earlier file.
    QTemporaryDir folder;

    QString path(const QString& name) const { return folder.filePath(name); }

    // A float WAV at 48000 Hz holding exactly these samples.
    QString floatFile(const QString& name, int channels, const std::vector<float>& samples)
    {
        const QString file = path(name);
        // Float samples go in without rounding, so tests can expect exact values and even store
        // NaN or infinity. A failed write is reported as an empty path.
        if (!writeSound(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, channels, samples))
            return QString();
        return file;
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the other tests, so they can rely on a usable folder.
    void initTestCase() { QVERIFY(folder.isValid()); }

    void loadsEveryFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("fromMemory");
        QTest::addColumn<double>("tolerance"); // of each sample; negative: lossy, pitch only

        // A libsndfile format joins a container and a sample encoding in one number.
        const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        const int wav24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        const int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        const int vorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        // A 16-bit step is 1/32768, about 3e-5, and normalising a half-scale tone doubles its
        // rounding error, so 1e-4 leaves room. The 24-bit step is about 1.2e-7, hence 1e-6 there.
        QTest::newRow("wav 16-bit mono") << wav16 << 48000 << 1 << false << 1e-4;
        QTest::newRow("wav 16-bit stereo from memory") << wav16 << 48000 << 2 << true << 1e-4;
        QTest::newRow("wav 24-bit stereo") << wav24 << 48000 << 2 << false << 1e-6;
        QTest::newRow("wav float mono from memory") << wavFloat << 48000 << 1 << true << 1e-6;
        QTest::newRow("flac stereo") << flac << 48000 << 2 << false << 1e-4;
        QTest::newRow("flac mono from memory") << flac << 48000 << 1 << true << 1e-4;
        QTest::newRow("ogg vorbis stereo") << vorbis << 48000 << 2 << false << -1.0;
        QTest::newRow("ogg vorbis mono from memory") << vorbis << 48000 << 1 << true << -1.0;
        // WAV and FLAC lose nothing here, but conversion from 44100 to 48000 computes new samples
        // that do not line up with the written ones, so only the pitch can be checked.
        QTest::newRow("wav 16-bit stereo at 44100") << wav16 << 44100 << 2 << false << -1.0;
        QTest::newRow("flac mono at 44100 from memory") << flac << 44100 << 1 << true << -1.0;
    }

    void loadsEveryFormat()
    {
        QFETCH(int, format);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(bool, fromMemory);
        QFETCH(double, tolerance);

        const std::vector<float> written = tones(rate, channels, rate); // one second
        // The row's name makes the file name. The neutral ending, like the fixed sound.wav used
        // for every memory load, means the contents must tell the format, not the name.
        const QString file = path(QStringLiteral("%1.snd").arg(QTest::currentDataTag()));
        QVERIFY(writeSound(file, format, rate, channels, written));

        AudioFile sound;
        // The rate has to be set before loading: a load by path without one is refused, as
        // loadByPathNeedsASampleRate shows.
        sound.setSampleRate(48000);
        QSignalSpy frames(&sound, &AudioFile::framesChanged);
        if (fromMemory) {
            QFile bytes(file);
            QVERIFY(bytes.open(QIODevice::ReadOnly));
            QVERIFY(sound.load(QStringLiteral("memory/sound.wav"), bytes.readAll()));
            QVERIFY(sound.readOnly());
        } else {
            QVERIFY(sound.load(file));
            QVERIFY(!sound.readOnly());
        }
        QCOMPARE(frames.count(), 1);
        QCOMPARE(sound.channels(), channels);
        QCOMPARE(sound.frames(), 48000); // 44100 frames at 44100 Hz become 48000
        QCOMPARE(sound.duration(), 1);
        QCOMPARE(int(sound.leftSamples().size()), 48000);
        QCOMPARE(int(sound.rightSamples().size()), channels == 2 ? 48000 : 0);
        QVERIFY(sound.info().endsWith(channels == 2 ? " / 48000 / STEREO" : " / 48000 / MONO"));

        // Normalised, and each side at its own pitch, the same after conversion.
        QVERIFY(std::fabs(peak(sound.leftSamples()) - 1.0f) < 1e-6f);
        // Catches samples that are relabelled instead of converted: 441 Hz recorded at 44100 and
        // read as 48000 would measure 441 * 48000 / 44100 = 480 Hz, far outside the 1 Hz allowed.
        QVERIFY2(std::fabs(pitch(sound.leftSamples(), 48000) - 441.0) < 1.0,
            qPrintable(QString::number(pitch(sound.leftSamples(), 48000))));
        if (channels == 2) {
            QVERIFY(std::fabs(peak(sound.rightSamples()) - 1.0f) < 1e-6f);
            QVERIFY(std::fabs(pitch(sound.rightSamples(), 48000) - 661.5) < 1.0);
        }

        // 7 lies outside the normalised range of -1 to 1, so a value that sampleAt did not write
        // is easy to tell.
        float left = 7;
        float right = 7;
        sound.sampleAt(100, &left, &right);
        QCOMPARE(left, sound.leftSamples()[100]);
        // In a mono file rightSamples() is empty, yet sampleAt gives the left sample for both
        // sides.
        QCOMPARE(right, channels == 2 ? sound.rightSamples()[100] : left);

        if (tolerance < 0)
            return;
        // Lossless at the stream's rate: the samples as written, scaled to full scale.
        const float leftPeak = peak(tones(rate, 1, rate));
        // Rows that get here were written at 48000, so frame i in the file is frame i in memory.
        // The written samples are interleaved, hence i * channels, while leftSamples() has one
        // entry per frame.
        for (int i = 0; i < 48000; i += 7) {
            QVERIFY(std::fabs(sound.leftSamples()[size_t(i)] - written[size_t(i * channels)] / leftPeak)
                < tolerance);
        }
    }

    void sampleAtOutsideTheFileWritesNothing()
    {
        AudioFile sound;
        sound.setSampleRate(48000);
        QVERIFY(sound.load(floatFile("three.wav", 1, {0.5f, -1.0f, 0.25f})));
        // Valid indices are 0 to 2: -1 is just below, 3 just past the end. 1 << 40 does not fit 32
        // bits; cut down to an int it would become 0 and wrongly name a valid frame.
        for (qint64 index : {qint64(-1), qint64(3), qint64(1) << 40}) {
            float left = 7;
            float right = 7;
            sound.sampleAt(index, &left, &right);
            QCOMPARE(left, 7.0f);
            QCOMPARE(right, 7.0f);
        }
    }

    void durationRoundsUp()
    {
        AudioFile sound;
        sound.setSampleRate(48000);
        // One frame more than a second: 48001 / 48000 rounds up to 2.
        const QString file = floatFile("long.wav", 1, std::vector<float>(48001, 0.5f));
        QVERIFY(sound.load(file));
        QCOMPARE(sound.duration(), 2);
        // The size is that of the file on disk, header included, in thousands of bytes and rounded
        // down.
        QCOMPARE(sound.size(), int(QFileInfo(file).size() / 1000));
        // With a rate of 0 the duration is 0 instead of a division by zero.
        sound.setSampleRate(0);
        QCOMPARE(sound.duration(), 0);
    }

    // The splitting of files of more than two channels takes channels 0 and 1 of
    // each frame; saving writes those two.
    void moreThanTwoChannels()
    {
        std::vector<float> samples;
        for (int i = 0; i < 100; ++i)
            samples.insert(samples.end(), {1.0f, -0.5f, 0.25f, 0.125f});
        AudioFile sound;
        sound.setSampleRate(48000);
        QVERIFY(sound.load(floatFile("four.wav", 4, samples)));
        // channels() keeps the source's count of 4 although only two sides are held. The right
        // side's peak of -0.5 is scaled to -1, and the left is already at full scale.
        QCOMPARE(sound.channels(), 4);
        QCOMPARE(sound.frames(), 100);
        QCOMPARE(sound.leftSamples(), std::vector<float>(100, 1.0f));
        QCOMPARE(sound.rightSamples(), std::vector<float>(100, -1.0f));

        const QString saved = path("four-saved.wav");
        QVERIFY(sound.save(saved));
        // libsndfile wants the format zeroed before it opens a file for reading, then fills in the
        // struct from the header.
        SF_INFO info{};
        SNDFILE* file = sf_open(QFile::encodeName(saved).constData(), SFM_READ, &info);
        QVERIFY(file);
        // Two channels of 100 frames. Index 199 is the right sample of the last frame.
        std::vector<float> back(200);
        QCOMPARE(sf_readf_float(file, back.data(), 100), sf_count_t(100));
        sf_close(file);
        QCOMPARE(info.channels, 2);
        QCOMPARE(info.frames, sf_count_t(100));
        QCOMPARE(back[0], 1.0f);
        QCOMPARE(back[199], -1.0f);
    }

    void savesAndReadsBackSampleExact_data()
    {
        QTest::addColumn<int>("channels");
        QTest::newRow("mono") << 1;
        QTest::newRow("stereo") << 2;
    }

    void savesAndReadsBackSampleExact()
    {
        QFETCH(int, channels);
        AudioFile sound;
        sound.setSampleRate(48000);
        const QString source = path(QStringLiteral("source-%1.wav").arg(channels));
        // Source and result differ in rate and encoding: 4410 frames at 44100 become 4800 at
        // 48000, so save must write the converted, normalised samples held in memory, not a copy
        // of the source.
        QVERIFY(writeSound(
            source, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, channels, tones(44100, channels, 4410)));
        QVERIFY(sound.load(source));

        const QString saved = path(QStringLiteral("saved-%1.wav").arg(channels));
        QVERIFY(sound.save(saved));
        SF_INFO info{};
        SNDFILE* file = sf_open(QFile::encodeName(saved).constData(), SFM_READ, &info);
        QVERIFY(file);
        QCOMPARE(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        QCOMPARE(info.samplerate, 48000);
        QCOMPARE(info.channels, channels);
        QCOMPARE(info.frames, sf_count_t(sound.frames()));
        std::vector<float> back(size_t(sound.frames() * channels));
        QCOMPARE(sf_readf_float(file, back.data(), info.frames), info.frames);
        sf_close(file);
        for (int i = 0; i < sound.frames(); ++i) {
            // QCOMPARE allows a tiny relative difference between two single floats. The vector
            // comparisons after the reload below use == and are exact.
            QCOMPARE(back[size_t(i * channels)], sound.leftSamples()[size_t(i)]);
            if (channels == 2)
                QCOMPARE(back[size_t(i * channels + 1)], sound.rightSamples()[size_t(i)]);
        }

        // And the saved file loads as what was saved.
        AudioFile again;
        again.setSampleRate(48000);
        QVERIFY(again.load(saved));
        // The second load normalises again, but the loudest sample is already at full scale, so
        // nothing may change.
        QCOMPARE(again.leftSamples(), sound.leftSamples());
        QCOMPARE(again.rightSamples(), sound.rightSamples());
    }

    void saveToAFolderThatDoesNotExistFails()
    {
        AudioFile sound;
        sound.setSampleRate(48000);
        QVERIFY(sound.load(floatFile("one.wav", 1, {0.5f})));
        // The expected message is announced before the call that logs it. Qt Test fails the test
        // if it never comes, so this also checks that the warning is given.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("^Failed to create audio file .*missing/x.wav"));
        QVERIFY(!sound.save(path("missing/x.wav")));
    }

    void normalises_data()
    {
        QTest::addColumn<std::vector<float>>("left");
        QTest::addColumn<std::vector<float>>("right"); // empty: mono
        QTest::addColumn<std::vector<float>>("expectedLeft");
        QTest::addColumn<std::vector<float>>("expectedRight");

        using V = std::vector<float>;
        QTest::newRow("negative peak") << V{-0.5f, 0.25f} << V{} << V{-1.0f, 0.5f} << V{};
        QTest::newRow("positive peak") << V{0.25f, -0.125f} << V{} << V{1.0f, -0.5f} << V{};
        QTest::newRow("above full scale") << V{4.0f, -2.0f} << V{} << V{1.0f, -0.5f} << V{};
        // Each side is divided by its own peak: left by 0.5, right by 0.125, so 0.0625 becomes
        // 0.5. A shared peak would leave the right side quiet.
        QTest::newRow("each side on its own")
            << V{0.5f, 0.25f} << V{-0.125f, 0.0625f} << V{1.0f, 0.5f} << V{-1.0f, 0.5f};
        // A peak of 0 must not be divided by, or silence would turn into NaN.
        QTest::newRow("silent") << V{0.0f, 0.0f, 0.0f} << V{} << V{0.0f, 0.0f, 0.0f} << V{};
        QTest::newRow("silent right") << V{0.5f, -0.25f} << V{0.0f, 0.0f} << V{1.0f, -0.5f} << V{0.0f, 0.0f};
        // Values that are not finite have to be zeroed before the peak is sought. With infinity as
        // the peak, 0.5 would be scaled to 0 instead of 1.
        QTest::newRow("not a number becomes silence")
            << V{NAN, 0.5f, INFINITY} << V{} << V{0.0f, 1.0f, 0.0f} << V{};
        // 1e-40 is below the smallest normal float, and its reciprocal, 1e40, is above the
        // largest. A float scale factor of 1 / peak would overflow to infinity, yet the result
        // must still be 1 and -0.5.
        QTest::newRow("very quiet") << V{1e-40f, -5e-41f} << V{} << V{1.0f, -0.5f} << V{};
    }

    void normalises()
    {
        QFETCH(std::vector<float>, left);
        QFETCH(std::vector<float>, right);
        QFETCH(std::vector<float>, expectedLeft);
        QFETCH(std::vector<float>, expectedRight);
        // The right column decides mono or stereo. In a stereo row it needs as many samples as the
        // left, because the loop indexes both by the left's length.
        const int channels = right.empty() ? 1 : 2;
        std::vector<float> samples;
        for (size_t i = 0; i < left.size(); ++i) {
            samples.push_back(left[i]);
            if (channels == 2)
                samples.push_back(right[i]);
        }
        AudioFile sound;
        sound.setSampleRate(48000);
        QVERIFY(
            sound.load(floatFile(QStringLiteral("%1.wav").arg(QTest::currentDataTag()), channels, samples)));
        // Vectors are compared with ==, and a NaN never equals anything, so one left in the
        // samples fails the test.
        QCOMPARE(sound.leftSamples(), expectedLeft);
        QCOMPARE(sound.rightSamples(), expectedRight);
    }

    void crops_data()
    {
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("end");
        QTest::addColumn<int>("first"); // kept indices first..first+count-1
        QTest::addColumn<int>("count");

        // The end is exclusive and 1.0 stands for the last index, 9, so that frame is dropped: 0.5
        // to 1.0 keeps frames 5, 6, 7 and 8. Where count is 0, first plays no part in the checks.
        QTest::newRow("second half") << 0.5f << 1.0f << 5 << 4;
        QTest::newRow("all but the last") << 0.0f << 1.0f << 0 << 9;
        QTest::newRow("first half") << 0.0f << 0.5f << 0 << 5;
        QTest::newRow("nothing at the end") << 1.0f << 1.0f << 10 << 0;
        QTest::newRow("below zero and above one clamp") << -3.0f << 7.0f << 0 << 9;
        QTest::newRow("start after end keeps nothing") << 0.8f << 0.2f << 2 << 0;
        QTest::newRow("infinite bounds clamp") << -INFINITY << INFINITY << 0 << 9;
    }

    void crops()
    {
        QFETCH(float, start);
        QFETCH(float, end);
        QFETCH(int, first);
        QFETCH(int, count);
        std::vector<float> samples;
        // Frame i holds i / 9 on the left and its negative on the right, so a value tells its
        // frame. Frame 9 is at full scale, so loading changes nothing. After the crop the old
        // values are expected, even when 8 / 9 is the loudest left: cropping does not normalise
        // again.
        for (int i = 0; i < 10; ++i)
            samples.insert(samples.end(), {float(i) / 9.0f, -float(i) / 9.0f});
        AudioFile sound;
        sound.setSampleRate(48000);
        QVERIFY(sound.load(floatFile("ten.wav", 2, samples)));
        QSignalSpy frames(&sound, &AudioFile::framesChanged);
        QVERIFY(sound.crop(start, end));
        QCOMPARE(frames.count(), 1);
        QCOMPARE(sound.frames(), count);
        QCOMPARE(int(sound.rightSamples().size()), count);
        // After a crop the size is worked out from the samples kept: frames times two sides times
        // four bytes, in thousands. Nine frames are 72 bytes, which gives 0.
        QCOMPARE(sound.size(), count * 2 * 4 / 1000);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(sound.leftSamples()[size_t(i)], float(first + i) / 9.0f);
            QCOMPARE(sound.rightSamples()[size_t(i)], -float(first + i) / 9.0f);
        }
    }

    void cropWithBoundsThatAreNoNumbersIsRefused()
    {
        AudioFile sound;
        sound.setSampleRate(48000);
        QVERIFY(sound.load(floatFile("crop-nan.wav", 1, {0.5f, 1.0f, 0.25f})));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Crop bounds are not numbers"));
        // NaN compares false with every limit, so clamping, which handles the infinite bounds in
        // crops_data, cannot be relied on for it. The refused crop leaves all three frames in
        // place.
        QVERIFY(!sound.crop(NAN, 1.0f));
        QCOMPARE(sound.frames(), 3);
    }

    void refusesWhatIsNoSound_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fromMemory");

        QFile wav(floatFile("whole.wav", 2, tones(48000, 2, 1000)));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray whole = wav.readAll();
        QByteArray garbage;
        // A fixed pattern, the same in every run, so a failure can be repeated.
        for (int i = 0; i < 5000; ++i)
            garbage.append(char((i * 7919) % 251));
        QTest::newRow("garbage from memory") << garbage << true;
        QTest::newRow("garbage from a path") << garbage << false;
        // A WAV file starts with 12 bytes of RIFF header, then a fmt chunk with an 8-byte head and
        // at least 16 bytes of content. 30 bytes end inside that chunk, before the format is
        // complete.
        QTest::newRow("header cut short from memory") << whole.left(30) << true;
        QTest::newRow("header cut short from a path") << whole.left(30) << false;
        QTest::newRow("empty from memory") << QByteArray() << true;
    }

    void refusesWhatIsNoSound()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fromMemory);
        AudioFile sound;
        sound.setSampleRate(48000);
        // Something is loaded first so the test can show that a failed load drops it. The spy is
        // made afterwards and so counts only the signal of the failing load.
        QVERIFY(sound.load(floatFile("before.wav", 1, {0.5f, 1.0f})));
        QSignalSpy frames(&sound, &AudioFile::framesChanged);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to open audio file "));
        if (fromMemory) {
            QVERIFY(!sound.load(QStringLiteral("bad.wav"), bytes));
        } else {
            QFile file(path("bad.wav"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            file.close();
            QVERIFY(!sound.load(file.fileName()));
        }
        QCOMPARE(sound.frames(), 0);
        QVERIFY(sound.leftSamples().empty());
        QCOMPARE(frames.count(), 1);
    }

    // A file cut inside its samples holds what is left of them.
    void cutInsideTheSamplesLoadsWhatIsThere()
    {
        QFile wav(floatFile("cut.wav", 1, tones(48000, 1, 1000)));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll().chopped(400); // 100 float samples
        AudioFile sound;
        sound.setSampleRate(48000);
        QVERIFY(sound.load(QStringLiteral("cut.wav"), bytes));
        // The header still announces 1000 frames; the count must follow what could be read, 1000 -
        // 100 = 900.
        QCOMPARE(sound.frames(), 900);
    }

    void loadByPathNeedsASampleRate()
    {
        AudioFile sound;
        QTest::ignoreMessage(QtWarningMsg, "Sample rate is not defined");
        QVERIFY(!sound.load(floatFile("norate.wav", 1, {0.5f})));
        QCOMPARE(sound.frames(), 0);
    }

    void memoryLoadWithoutASampleRateHoldsNothing()
    {
        QFile wav(floatFile("norate-memory.wav", 1, {0.5f, 0.25f}));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        AudioFile sound;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Sample rate conversion failed"));
        // Unlike a load by path, this one reports success without a rate, so a caller has to look
        // at frames() as well. The name is the last part of the given path.
        QVERIFY(sound.load(QStringLiteral("sounds/norate.wav"), wav.readAll()));
        QCOMPARE(sound.frames(), 0);
        QCOMPARE(sound.name(), QStringLiteral("norate.wav"));
    }

    // A rate libsamplerate cannot convert from: silence of the converted length.
    void unconvertibleRateGivesSilence()
    {
        const QString file = path("slow.wav");
        // The ratio 48000 / 100 = 480 is beyond the factor of 256 that libsamplerate accepts. The
        // length is still worked out from it: 2 frames * 480 = 960.
        QVERIFY(writeSound(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 100, 1, {0.5f, -0.5f}));
        AudioFile sound;
        sound.setSampleRate(48000);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Sample rate conversion failed"));
        QVERIFY(sound.load(file));
        QCOMPARE(sound.frames(), 960);
        QCOMPARE(peak(sound.leftSamples()), 0.0f);
    }

    void tooLongIsRefused()
    {
        // The limit is static and applies to every AudioFile. It counts samples over all channels:
        // 501 stereo frames are 1002 samples, over the limit, while 501 frames alone would pass.
        AudioFile::setSampleLimit(1000);
        AudioFile sound;
        sound.setSampleRate(48000);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Audio file is too long"));
        // The result is stored and checked only after the limit is restored. QVERIFY leaves the
        // function when it fails, and the low limit would then spoil the tests that follow.
        const bool loaded = sound.load(floatFile("limit.wav", 2, tones(48000, 2, 501)));
        AudioFile::setSampleLimit(AudioFile::defaultSampleLimit);
        QVERIFY(!loaded);
        QCOMPARE(sound.frames(), 0);
    }

    void seeksInMemory_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("whence");
        QTest::addColumn<qint64>("expected");

        // Every row works on 100 bytes. From the end, -10 gives 90 and +10 gives 110, which is
        // allowed. A target below zero gives -1, as does a sum that would overflow, and an unknown
        // whence leaves the position as it was.
        QTest::newRow("set") << qint64(5) << qint64(20) << SEEK_SET << qint64(20);
        QTest::newRow("current") << qint64(5) << qint64(20) << SEEK_CUR << qint64(25);
        QTest::newRow("current back") << qint64(5) << qint64(-5) << SEEK_CUR << qint64(0);
        QTest::newRow("end") << qint64(5) << qint64(-10) << SEEK_END << qint64(90);
        QTest::newRow("past the end") << qint64(5) << qint64(10) << SEEK_END << qint64(110);
        QTest::newRow("negative set refused") << qint64(5) << qint64(-1) << SEEK_SET << qint64(-1);
        QTest::newRow("before the start refused") << qint64(5) << qint64(-6) << SEEK_CUR << qint64(-1);
        QTest::newRow("before the start from the end refused")
            << qint64(5) << qint64(-101) << SEEK_END << qint64(-1);
        QTest::newRow("overflow refused")
            << qint64(5) << std::numeric_limits<qint64>::max() << SEEK_CUR << qint64(-1);
        QTest::newRow("unknown whence") << qint64(5) << qint64(1) << 42 << qint64(5);
    }

    // One peak per slice, the sign of the louder sample kept, normalised; the
    // last slice may be shorter, and a file shorter than the slices asked for
    // gives one slice per frame.
    void overviewKeepsOnePeakPerSlice_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<std::vector<float>>("samples");
        QTest::addColumn<int>("slices");
        QTest::addColumn<std::vector<float>>("left");
        QTest::addColumn<std::vector<float>>("right");
        // Eight frames in 3 slices make slices of 3, 3 and 2 frames. Their loudest samples are
        // -0.4, 0.3 and -0.2; divided by 0.4 they give -1, 0.75 and -0.5.
        QTest::newRow("mono, slices of three")
            << 1 << std::vector<float>{0.1f, -0.4f, 0.2f, 0.3f, 0.0f, 0.1f, -0.2f, 0.05f} << 3
            << std::vector<float>{-1.0f, 0.75f, -0.5f} << std::vector<float>{};
        QTest::newRow("stereo, each side on its own")
            << 2 << std::vector<float>{0.5f, 0.1f, -0.25f, -0.2f, 0.125f, 0.0f, 0.0f, 0.05f} << 2
            << std::vector<float>{1.0f, 0.25f} << std::vector<float>{-1.0f, 0.25f};
        QTest::newRow("fewer frames than slices") << 1 << std::vector<float>{0.5f, -0.25f} << 16
                                                  << std::vector<float>{1.0f, -0.5f} << std::vector<float>{};
        QTest::newRow("silence stays silent") << 1 << std::vector<float>{0.0f, 0.0f, 0.0f} << 2
                                              << std::vector<float>{0.0f, 0.0f} << std::vector<float>{};
    }

    void overviewKeepsOnePeakPerSlice()
    {
        QFETCH(int, channels);
        QFETCH(std::vector<float>, samples);
        QFETCH(int, slices);
        QFETCH(std::vector<float>, left);
        QFETCH(std::vector<float>, right);
        const QString file = floatFile(QStringLiteral("overview.wav"), channels, samples);
        QVERIFY(!file.isEmpty());
        // Never set here, so the reader goes through the whole file. destroyedWhileReading passes
        // a flag that is already set.
        const std::atomic<bool> cancel{false};
        const AudioFile::Overview overview = AudioFile::readOverview(file, slices, cancel);
        QVERIFY(overview.opened);
        QCOMPARE(overview.channels, channels);
        QCOMPARE(overview.sourceFrames, qint64(samples.size()) / channels);
        QCOMPARE(overview.left, left);
        QCOMPARE(overview.right, right);
    }

    // The file is read on another thread; the object changes once, when the
    // whole overview is there, and holds no more than the slices asked for.
    void overviewLoadsInTheBackground()
    {
        // 240000 frames over 1000 slices are 240 frames each, more than two periods of the 441 Hz
        // tone, so no slice can lack a peak.
        const int frames = 48000 * 5;
        const QString file = floatFile(QStringLiteral("five seconds.wav"), 2, tones(48000, 2, frames));
        AudioFile audio;
        audio.setSampleRate(48000);
        QSignalSpy loaded(&audio, &AudioFile::overviewLoaded);
        QSignalSpy framesChanged(&audio, &AudioFile::framesChanged);
        QSignalSpy loading(&audio, &AudioFile::loadingChanged);
        QVERIFY(audio.loadOverview(file, 1000));
        // Nothing has been delivered yet: the object is marked as loading and still holds no
        // frames. The result arrives while wait() runs the event loop.
        QVERIFY(audio.loading());
        QCOMPARE(audio.frames(), 0);
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(loaded.first().first().toBool(), true);
        QCOMPARE(framesChanged.count(), 1);
        // One signal when loading starts and one when it ends.
        QCOMPARE(loading.count(), 2);
        QVERIFY(!audio.loading());
        // After an overview, frames() counts the slices held, not the 240000 frames of the file,
        // while size() below still describes the file on disk.
        QCOMPARE(audio.frames(), 1000);
        QCOMPARE(audio.channels(), 2);
        QCOMPARE(audio.name(), QStringLiteral("five seconds.wav"));
        QCOMPARE(audio.size(), int(QFileInfo(file).size() / 1000));
        // Every slice of a sine holds a peak near its top; the loudest is 1.
        const auto& left = audio.leftSamples();
        QCOMPARE(*std::max_element(left.begin(), left.end()), 1.0f);
        // Comparing by absolute value finds the quietest slice, whatever its sign; it must not be
        // silent.
        QVERIFY(*std::min_element(left.begin(), left.end(), [](float a, float b) {
            return std::fabs(a) < std::fabs(b);
        }) != 0.0f);
    }

    // Only the last load started counts, whatever finishes first.
    void aLaterLoadReplacesARunningOverview()
    {
        const QString longer = floatFile(QStringLiteral("long.wav"), 1, tones(48000, 1, 48000 * 20));
        const QString shorter = floatFile(QStringLiteral("short.wav"), 1, tones(48000, 1, 4800));
        AudioFile audio;
        audio.setSampleRate(48000);
        QSignalSpy loaded(&audio, &AudioFile::overviewLoaded);
        QVERIFY(audio.loadOverview(longer, 500));
        QVERIFY(audio.loadOverview(shorter, 100));
        QVERIFY(loaded.wait(30000));
        QCOMPARE(audio.name(), QStringLiteral("short.wav"));
        QCOMPARE(audio.frames(), 100);
        // Here wait() is expected to time out: the replaced reader must not report at all, not
        // even late.
        QVERIFY(!loaded.wait(300));
        QCOMPARE(loaded.count(), 1);

        // A whole load started meanwhile wins too.
        QVERIFY(audio.loadOverview(longer, 500));
        QVERIFY(audio.load(shorter));
        QVERIFY(!audio.loading());
        // 4800 are the frames of the whole file, where the overview of the same file held 100
        // slices. The second check, after the wait, shows that the abandoned overview did not
        // overwrite them.
        QCOMPARE(audio.frames(), 4800);
        QVERIFY(!loaded.wait(500));
        QCOMPARE(audio.frames(), 4800);
    }

    void overviewOfAMissingFileIsEmpty()
    {
        AudioFile audio;
        audio.setSampleRate(48000);
        QVERIFY(audio.load(floatFile(QStringLiteral("some.wav"), 1, tones(48000, 1, 480))));
        QSignalSpy loaded(&audio, &AudioFile::overviewLoaded);
        // Starting succeeds even for a missing file, since it is opened later. The failure comes
        // as false in overviewLoaded, and the frames loaded before are gone by then.
        QVERIFY(audio.loadOverview(path(QStringLiteral("missing.wav"))));
        QVERIFY(loaded.wait(30000));
        QCOMPARE(loaded.first().first().toBool(), false);
        QCOMPARE(audio.frames(), 0);
    }

    // Destroyed while its reader runs: the reader stops at its next block.
    void destroyedWhileReading()
    {
        const QString longer = floatFile(QStringLiteral("long.wav"), 2, tones(48000, 2, 48000 * 30));
        auto audio = std::make_unique<AudioFile>();
        QVERIFY(audio->loadOverview(longer));
        QVERIFY(audio->loading());
        // Destruction in the middle of a load has to cope with the running reader; the test passes
        // this point if nothing crashes or hangs.
        audio.reset();
        // With the flag set beforehand the file is opened, but reading stops before any frame is
        // counted, so opened is true while sourceFrames is 0 and both sides stay empty.
        const std::atomic<bool> cancel{true};
        const AudioFile::Overview stopped = AudioFile::readOverview(longer, 100, cancel);
        QVERIFY(stopped.opened);
        QCOMPARE(stopped.sourceFrames, qint64(0));
        QVERIFY(stopped.left.empty());
    }

    // Its rows come from seeksInMemory_data, further up; Qt Test pairs the two by name, not by
    // place. The 100 passed below is the data size the expected values are based on.
    void seeksInMemory()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, offset);
        QFETCH(int, whence);
        QFETCH(qint64, expected);
        QCOMPARE(AudioFile::seekTarget(position, 100, offset, whence), expected);
    }
};

// Runs the tests with a QCoreApplication: background loads need its event loop, but no display is
// required.
QTEST_GUILESS_MAIN(AudioFileTest)
#include "AudioFileTest.moc"
