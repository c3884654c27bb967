/*
 * Reads this process's status text from /proc and reports a tracer when the TracerPid value is not
 * zero.
 */
#include "platform/DebuggerCheck.h"

#include <QByteArray>
#include <QFile>

namespace platform {

bool isDebuggerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    static const QByteArray tracerKey("TracerPid:");
    // A /proc file reports size 0, so the loop ends at an empty read instead of trusting the size.
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(tracerKey))
            return line.mid(tracerKey.size()).trimmed().toLongLong() != 0;
    }
    return false;
}

} // namespace platform
