/*
 * Makes real files and folders in the recordings folder and removes them again. writeTone() and
 * writeOfSize() turn a duration or a byte count into a number of frames and leave the rest to
 * writeSine(), which passes the samples to WavFileWriter block by block. The methods that make
 * something return its path, or an empty string on failure.
 */
#include "support/RecordingFolderDouble.h"

#include "recording/FileManager.h"
#include "recording/WavFileWriter.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <vector>

RecordingFolderDouble::RecordingFolderDouble(QObject* parent)
    : QObject(parent)
{
}

QString RecordingFolderDouble::folder() const
{
    return FileManager::folderPath(QStringLiteral("Recordings"));
}

bool RecordingFolderDouble::writeSine(const QString& path, qint64 frames, int channels, double frequency)
{
    constexpr int rate = 48000;
    WavFileWriter writer;
    if (!writer.open(path, rate, channels)) {
        qWarning("RecordingFolderDouble: %s", qPrintable(writer.errorString()));
        return false;
    }
    // One second per block, so the buffer stays small however long the recording is. 100000 frames
    // go out as 48000, 48000 and 4000.
    constexpr qint64 block = 48000;
    std::vector<qint16> samples;
    for (qint64 start = 0; start < frames; start += block) {
        const qint64 count = std::min(block, frames - start);
        samples.resize(size_t(count * channels));
        for (qint64 i = 0; i < count; ++i) {
            // Time counts from the start of the file, not of the block, so the wave has no jump
            // where two blocks meet.
            const double t = double(start + i) / rate;
            const auto value = qint16(std::lround(16000.0 * std::sin(2 * M_PI * frequency * t)));
            for (int c = 0; c < channels; ++c)
                samples[size_t(i * channels + c)] = value;
        }
        if (!writer.write(reinterpret_cast<const char*>(samples.data()), int(samples.size() * 2))) {
            qWarning("RecordingFolderDouble: %s", qPrintable(writer.errorString()));
            return false;
        }
    }
    return writer.close();
}

QString RecordingFolderDouble::writeTone(const QString& name, double seconds, int channels, double frequency)
{
    const QString path = QDir(folder()).filePath(name);
    return writeSine(path, qint64(std::llround(seconds * 48000)), channels, frequency) ? path : QString();
}

QString RecordingFolderDouble::writeOfSize(const QString& name, int bytes)
{
    const QString path = QDir(folder()).filePath(name);
    // A mono 16-bit frame takes two bytes, so with a 44-byte header 1044 bytes mean 500 frames.
    // For 1045 the division still gives 500, and the size check then reports the failure.
    if (!writeSine(path, (bytes - WavFileWriter::headerBytes) / 2, 1, 440)
        || QFileInfo(path).size() != bytes) {
        qWarning("RecordingFolderDouble: %s is not %d bytes long", qPrintable(path), bytes);
        return QString();
    }
    return path;
}

QString RecordingFolderDouble::makeFolder(const QString& name)
{
    const QString path = QDir(folder()).filePath(name);
    return QDir().mkpath(path) ? path : QString();
}

bool RecordingFolderDouble::exists(const QString& path) const
{
    return QFileInfo::exists(path);
}

bool RecordingFolderDouble::clear()
{
    QDir dir(folder());
    bool removed = true;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // The removal stands before "&& removed" so that it is still tried after an earlier entry
        // failed; the other way round, the first failure would leave the rest in place.
        if (entry.isDir())
            removed = QDir(entry.absoluteFilePath()).removeRecursively() && removed;
        else
            removed = QFile::remove(entry.absoluteFilePath()) && removed;
    }
    return removed;
}
