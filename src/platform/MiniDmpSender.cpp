/*
 * Catches fatal signals, passes the signal number to the callback of the one registered sender and
 * lets the process die. The constructor registers the sender and installs the handlers; until
 * setCallback() has been called, a crash reports nothing. Paths of additional files are copied
 * into fixed arrays in the object, so adding one allocates no memory.
 */
#include "platform/MiniDmpSender.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<MiniDmpSender*> activeSender{nullptr};

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// After a stack overflow the normal stack has no room for a handler, so the handler runs on this
// one.
alignas(16) char alternateStack[64 * 1024];

void onFatalSignal(int signo)
{
    // The exchange leaves null behind, so a second fatal signal raised inside the callback does
    // not start the report again.
    if (MiniDmpSender* sender = activeSender.exchange(nullptr))
        sender->reportCrash(static_cast<std::uint32_t>(signo));
    // Die as the process would have without us.
    std::signal(signo, SIG_DFL);
    // The signal is blocked while its handler runs, so this one takes effect when the handler
    // returns.
    std::raise(signo);
}

} // namespace

MiniDmpSender::MiniDmpSender(const char*, const char*, const char*, const char*, std::uint32_t)
{
    activeSender.store(this);
    installSignalHandlers();
}

MiniDmpSender::~MiniDmpSender()
{
    MiniDmpSender* self = this;
    // Clears the pointer only if it still names this object; a sender constructed later stays
    // registered. A failed exchange overwrites its first argument, hence the local copy.
    activeSender.compare_exchange_strong(self, nullptr);
    std::free(guardBuffer);
}

void MiniDmpSender::installSignalHandlers()
{
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signo : fatalSignals)
        sigaction(signo, &action, nullptr);
}

void MiniDmpSender::setGuardByteBufferSize(int bytes)
{
    // Reserved address space that a crash handler could give back under memory pressure.
    std::free(guardBuffer);
    guardBuffer = bytes > 0 ? std::malloc(static_cast<std::size_t>(bytes)) : nullptr;
}

void MiniDmpSender::setDefaultUserDescription(const char*) { }

void MiniDmpSender::setCallback(Callback newCallback)
{
    callback = newCallback;
}

bool MiniDmpSender::getMinidumpPath(char* buffer, std::size_t capacity) const
{
    if (!buffer || capacity == 0)
        return false;
    buffer[0] = '\0';
    return true;
}

bool MiniDmpSender::sendAdditionalFile(const char* path)
{
    if (!path || fileCount >= maxAdditionalFiles)
        return false;
    // The longest path accepted is 259 bytes, which leaves room for the terminator; a longer one
    // is refused, not cut.
    const std::size_t length = strnlen(path, maxPath);
    if (length >= maxPath)
        return false;
    std::memcpy(files[fileCount], path, length + 1);
    ++fileCount;
    return true;
}

const char* MiniDmpSender::additionalFile(int index) const
{
    return index >= 0 && index < fileCount ? files[index] : nullptr;
}

void MiniDmpSender::reportCrash(std::uint32_t exceptionCode)
{
    if (!callback)
        return;
    CrashRecord record{exceptionCode};
    callback(UnhandledException, &record, nullptr);
}
