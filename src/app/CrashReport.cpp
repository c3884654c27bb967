/*
 * Installs the process-wide crash reporter and adds two text files to the report of an unhandled
 * exception: one with the exception code, one with the minidump path. installCrashReporter runs
 * once at start; crashReportCallback runs later, inside the crash. The callback therefore works on
 * fixed stack buffers: buildPath makes the file name, Line the text, and writeFile stores it with
 * plain system calls.
 */
#include "app/CrashReport.h"

#include "platform/MiniDmpSender.h"
#include "platform/TemporaryFolder.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

MiniDmpSender* crashReporter = nullptr;

namespace {

constexpr std::size_t pathCapacity = 260;

// A small bounded text builder: everything here runs inside a signal handler,
// so no allocation and no stdio.
class Line
{
public:
    void append(const char* text) { append(text, std::strlen(text)); }
    void append(const char* text, std::size_t length)
    {
        // The >= keeps one byte for the terminator: the buffer has 2 * 260 + 64 = 584 bytes, so
        // the text holds 583 at most. Once a piece does not fit, later ones are dropped too, so
        // the text never has a gap in the middle.
        if (overflow || used + length >= sizeof buffer) {
            overflow = true;
            return;
        }
        std::memcpy(buffer + used, text, length);
        used += length;
        buffer[used] = '\0';
    }
    void appendHex8(std::uint32_t value)
    {
        static const char digits[] = "0123456789abcdef";
        char text[8];
        // Fills from the last digit backwards and keeps leading zeros: 0x1c5 becomes "000001c5".
        for (int i = 7; i >= 0; --i, value >>= 4)
            text[i] = digits[value & 0xF];
        append(text, sizeof text);
    }
    bool ok() const { return !overflow; }
    const char* data() const { return buffer; }
    std::size_t size() const { return used; }

private:
    char buffer[2 * pathCapacity + 64] = {};
    std::size_t used = 0;
    bool overflow = false;
};

bool buildPath(char (&path)[pathCapacity], const char* fileName)
{
    const std::size_t folderLength = platform::temporaryFolder(path, pathCapacity);
    const std::size_t nameLength = std::strlen(fileName);
    // The 1 is for the terminator: "file1.txt" needs 10 bytes, which leaves 250 of the 260 for the
    // folder. No separator is added between folder and name.
    if (folderLength == 0 || folderLength + nameLength + 1 > pathCapacity) {
        path[0] = '\0';
        return false;
    }
    std::memcpy(path + folderLength, fileName, nameLength + 1);
    return true;
}

void writeFile(const char* path, const Line& line)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::size_t written = 0;
    // write may take only part of the data, so the loop continues from what has been written; an
    // error or a zero result ends it.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    ::close(fd);
}

} // namespace

void installCrashReporter()
{
    platform::prepareTemporaryFolder();
    crashReporter = new MiniDmpSender("Tarvane", "TarvaneWin", "3.9.0", nullptr, 0x2010);
    crashReporter->setGuardByteBufferSize(0x1400000);
    crashReporter->setDefaultUserDescription("Tarvane crashed while... ");
    // Set last, when crashReporter already points to the configured object that the callback uses.
    crashReporter->setCallback(&crashReportCallback);
}

bool crashReportCallback(unsigned int code, void* context, void*)
{
    if (code != MiniDmpSender::UnhandledException)
        return false;

    const auto* record = static_cast<const MiniDmpSender::CrashRecord*>(context);
    const std::uint32_t exceptionCode = record ? record->exceptionCode : 0;

    char path[pathCapacity];
    if (buildPath(path, "file1.txt")) {
        // No ok() check is needed here: the text is always 19 + 8 + 1 = 28 characters.
        Line line;
        line.append("Exception Code = 0x");
        line.appendHex8(exceptionCode);
        line.append("\n");
        writeFile(path, line);
        if (crashReporter)
            crashReporter->sendAdditionalFile(path);
    }

    if (buildPath(path, "file2.txt")) {
        // Zeroed so that, without a reporter, the line is still complete, with an empty path.
        char minidumpPath[pathCapacity] = {};
        if (crashReporter)
            crashReporter->getMinidumpPath(minidumpPath, sizeof minidumpPath);
        Line line;
        line.append("Crash reporting is so clutch!  minidump path = ");
        line.append(minidumpPath);
        line.append("\n");
        if (line.ok())
            writeFile(path, line);
        if (crashReporter)
            crashReporter->sendAdditionalFile(path);
    }
    return false;
}
