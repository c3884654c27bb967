#pragma once

#include <QString>
#include <cstdint>

// A RIFF/WAVE file of 16-bit PCM being written: a 44-byte header, then the
// samples as they come. The header's two sizes are brought up to date after
// every write, and each write is flushed to disk, so a process that dies keeps
// a file that opens and holds everything written before. Used by one thread at
// a time.
class WavFileWriter
{
public:
    static constexpr int headerBytes = 44;
    // The data chunk's size field is 32 bits wide and the RIFF size adds 36.
    static constexpr qint64 maxDataBytes = 0xFFFFFFFFLL - 36 - 3;

    WavFileWriter() = default;
    ~WavFileWriter();

    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Creates or replaces the file at path and writes its header (no data yet);
    // a file whose header cannot be written is removed again.
    bool open(const QString& path, int sampleRate, int channels);
    // Appends bytes of interleaved little-endian int16 samples (a multiple of a
    // frame), updates the header and flushes. False (and nothing written: a
    // block the disk took only in part is cut off again) once the file is at
    // the format's size limit or the disk refuses.
    bool write(const char* data, int bytes);
    // Updates the header a last time and closes; safe when not open.
    bool close();

    bool isOpen() const { return fd >= 0; }
    QString path() const { return filePath; }
    qint64 dataBytes() const { return written; }
    QString errorString() const { return error; }

    // The 44 header bytes for a file of dataBytes of data.
    static void header(char* out, int sampleRate, int channels, quint32 dataBytes);

private:
    bool fail(const QString& what, bool systemError = true);
    bool failWrite(const QString& what);
    bool writeHeaderSizes();

    int fd = -1;
    int frameBytes = 4;
    qint64 written = 0;
    QString filePath;
    QString error;
};
