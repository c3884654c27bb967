/*
 * Routes Qt's messages by thread: a scope points a thread-local variable at the peer's name, and
 * the one handler of the process reads it to choose between the log console and the earlier
 * handler.
 */
#include "video/ImageReaderLog.h"

#include "app/Logger.h"

#include <QtGlobal>
#include <cstdio>

namespace {

thread_local const QString* currentPeer = nullptr;
QtMessageHandler previousHandler = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (currentPeer && type != QtFatalMsg) {
        // Whatever logging it may print itself goes the ordinary way.
        const QString* peer = currentPeer;
        currentPeer = nullptr;
        Logger::instance()->setConsoleRepeating(QStringLiteral("QImageReader %1").arg(*peer),
            QStringLiteral("QImageReader - %1 (from participant %2)").arg(message.trimmed(), *peer));
        currentPeer = peer;
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

ImageReaderLog::Scope::Scope(const QString& peer)
    : previous(currentPeer)
{
    // Only the address is kept, so the string must outlive the scope. Scopes nest, since each
    // restores the pointer it found.
    currentPeer = &peer;
}

ImageReaderLog::Scope::~Scope()
{
    currentPeer = previous;
}

void ImageReaderLog::install()
{
    // The static's initialiser runs once even when several threads call at the same time.
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(&handle);
        return true;
    }();
    Q_UNUSED(installed)
}
