#include "recording/WavFileWriter.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void putLe32(char* out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
}

void putLe16(char* out, quint16 value)
{
    out[0] = char(value & 0xFF);
    out[1] = char(value >> 8);
}

// The whole of count bytes at offset (or appended when offset < 0), across
// interruptions and short writes.
bool writeAll(int fd, const char* data, qint64 count, qint64 offset)
{
    while (count > 0) {
        const ssize_t done
            = offset < 0 ? ::write(fd, data, size_t(count)) : ::pwrite(fd, data, size_t(count), offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        count -= done;
        if (offset >= 0)
            offset += done;
    }
    return true;
}

} // namespace

WavFileWriter::~WavFileWriter()
{
    close();
}

void WavFileWriter::header(char* out, int sampleRate, int channels, quint32 dataBytes)
{
    const quint16 blockAlign = quint16(channels * 2);
    std::memcpy(out, "RIFF", 4);
    putLe32(out + 4, 36 + dataBytes);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    putLe32(out + 16, 16); // the size of a plain PCM format chunk
    putLe16(out + 20, 1); // PCM
    putLe16(out + 22, quint16(channels));
    putLe32(out + 24, quint32(sampleRate));
    putLe32(out + 28, quint32(sampleRate) * blockAlign);
    putLe16(out + 32, blockAlign);
    putLe16(out + 34, 16);
    std::memcpy(out + 36, "data", 4);
    putLe32(out + 40, dataBytes);
}

bool WavFileWriter::open(const QString& path, int sampleRate, int channels)
{
    close();
    filePath = path;
    written = 0;
    error.clear();
    frameBytes = channels * 2;
    fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(QStringLiteral("cannot create"));
    char bytes[headerBytes];
    header(bytes, sampleRate, channels, 0);
    if (!writeAll(fd, bytes, headerBytes, -1) || ::fdatasync(fd) != 0) {
        fail(QStringLiteral("cannot write the header of"));
        // What was created here holds nothing worth keeping.
        ::close(fd);
        fd = -1;
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

bool WavFileWriter::write(const char* data, int bytes)
{
    if (fd < 0 || bytes <= 0)
        return fd >= 0;
    if (bytes % frameBytes != 0)
        return fail(QStringLiteral("partial frame for"), false);
    if (written + bytes > maxDataBytes)
        return fail(QStringLiteral("size limit of the format reached in"), false);
    // The data first, then the sizes that cover it: a file cut short anywhere
    // never claims more than it holds.
    if (!writeAll(fd, data, bytes, -1))
        return failWrite(QStringLiteral("cannot write to"));
    written += bytes;
    if (!writeHeaderSizes()) {
        written -= bytes;
        return failWrite(QStringLiteral("cannot update the header of"));
    }
    if (::fdatasync(fd) != 0) {
        written -= bytes;
        return failWrite(QStringLiteral("cannot flush"));
    }
    return true;
}

// A write that failed part way (a full disk) leaves the file as it was before
// it: the data the header covers and nothing after it.
bool WavFileWriter::failWrite(const QString& what)
{
    const int cause = errno;
    if (::ftruncate(fd, headerBytes + written) == 0)
        writeHeaderSizes();
    errno = cause;
    return fail(what);
}

bool WavFileWriter::writeHeaderSizes()
{
    char size[4];
    putLe32(size, quint32(36 + written));
    if (!writeAll(fd, size, 4, 4))
        return false;
    putLe32(size, quint32(written));
    return writeAll(fd, size, 4, 40);
}

bool WavFileWriter::close()
{
    if (fd < 0)
        return true;
    bool ok = writeHeaderSizes() && ::fdatasync(fd) == 0;
    if (!ok)
        fail(QStringLiteral("cannot finish"));
    if (::close(fd) != 0 && ok)
        ok = fail(QStringLiteral("cannot close"));
    fd = -1;
    return ok;
}

bool WavFileWriter::fail(const QString& what, bool systemError)
{
    error = QStringLiteral("%1 %2").arg(what, filePath);
    if (systemError)
        error += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
