#pragma once

#include <QObject>
#include <QString>

// Fills the recordings folder for the page tests: recordings written with the
// client's own WAV writer, files of a given size, sub-folders. Everything it
// makes lives under FileManager::folderPath("Recordings"), which clear() empties.
class RecordingFolderDouble : public QObject
{
    Q_OBJECT

public:
    explicit RecordingFolderDouble(QObject* parent = nullptr);

    Q_INVOKABLE QString folder() const;
    // A 16-bit recording of a sine of frequency Hz at 48000 Hz; its path.
    Q_INVOKABLE QString writeTone(
        const QString& name, double seconds, int channels = 2, double frequency = 440);
    // A mono 16-bit recording at 48000 Hz that is exactly bytes long (header
    // included; bytes - 44 must be even); its path.
    Q_INVOKABLE QString writeOfSize(const QString& name, int bytes);
    Q_INVOKABLE QString makeFolder(const QString& name);
    Q_INVOKABLE bool exists(const QString& path) const;
    // Removes everything inside the folder.
    Q_INVOKABLE bool clear();

    // Writes frames of a sine at 48000 Hz with WavFileWriter; false with a
    // warning on failure.
    static bool writeSine(const QString& path, qint64 frames, int channels, double frequency);
};
