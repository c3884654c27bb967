#pragma once

#include <cstddef>
#include <cstdint>

// The crash reporter of this platform. It accepts the reporter calls the client
// makes at start-up and, when the process dies of a fatal signal, runs the
// installed callback with code UnhandledException and a CrashRecord, then lets
// the process die of the same signal. It collects no minidump and sends nothing.
class MiniDmpSender
{
public:
    using Callback = bool (*)(unsigned int code, void* context, void* extra);

    static constexpr unsigned int UnhandledException = 0x50;
    static constexpr int maxAdditionalFiles = 8;
    static constexpr std::size_t maxPath = 260;

    // What the callback's context points to on a crash; the first word is the
    // exception code, here the number of the fatal signal.
    struct CrashRecord
    {
        std::uint32_t exceptionCode;
    };

    MiniDmpSender(const char* database, const char* application, const char* version,
        const char* appIdentifier, std::uint32_t flags);
    ~MiniDmpSender();
    MiniDmpSender(const MiniDmpSender&) = delete;
    MiniDmpSender& operator=(const MiniDmpSender&) = delete;

    void setGuardByteBufferSize(int bytes);
    void setDefaultUserDescription(const char* text);
    void setCallback(Callback callback);

    // Writes the minidump path into buffer; empty, since none is collected here.
    bool getMinidumpPath(char* buffer, std::size_t capacity) const;
    // Remembers a file to attach; async-signal-safe. False when the list is full.
    bool sendAdditionalFile(const char* path);

    int additionalFileCount() const { return fileCount; }
    const char* additionalFile(int index) const;

    // Runs the callback as a crash would; used by the signal handler.
    void reportCrash(std::uint32_t exceptionCode);

private:
    void installSignalHandlers();

    Callback callback = nullptr;
    void* guardBuffer = nullptr;
    char files[maxAdditionalFiles][maxPath] = {};
    int fileCount = 0;
};
