#include "video/LibavLog.h"

#include "app/Logger.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace {

void forward(void* context, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level())
        return;
    // FFmpeg may build one line from several calls; each call here is logged as
    // a line of its own, with the context's prefix ("[h264 @ 0x...]").
    char line[512];
    int printPrefix = 1;
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty())
        return;
    // One key per context (a peer's decoder, a recording's encoder) and message:
    // the format, not the text, so that numbers in it do not make new keys.
    char key[64];
    std::snprintf(key, sizeof key, "libav %p ", context);
    Logger::instance()->setConsoleRepeating(
        QLatin1String(key) + QLatin1String(format), QStringLiteral("libav - ") + text);
}

} // namespace

void LibavLog::install()
{
    static const bool installed = [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(&forward);
        return true;
    }();
    Q_UNUSED(installed)
}
