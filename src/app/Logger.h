#pragma once

#include "app/LogThrottle.h"

#include <QMutex>
#include <QObject>
#include <QString>

// The client's in-memory log console. Every component appends finished lines
// through Logger::instance()->setConsole(line); the interface is told about new
// text at most once per second. The console keeps the last maxConsoleLength
// characters or so (whole lines): a log that grew with everything a long session
// or a peer made happen would hold memory without bound. A failure that can
// repeat with what comes from outside goes through setConsoleRepeating, which
// writes it once with a count per key and second (LogThrottle).
class Logger : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString console READ console WRITE setConsole NOTIFY consoleChanged)

public:
    explicit Logger(QObject* parent = nullptr);
    ~Logger() override;

    // The current logger; creates a parentless one when there is none.
    static Logger* instance();

    // The console keeps at most this many characters; past it, the oldest
    // lines go, down to about three quarters of it.
    static constexpr int maxConsoleLength = 256 * 1024;

    QString console() const;
    // The text appended after position characters had been appended in all
    // (0: everything the console still holds); *end becomes the count now. Text
    // that the console let go before it was asked for is not in it.
    QString consoleSince(qint64 position, qint64* end) const;

public Q_SLOTS:
    // Appends text and a line feed; announced on the next timer tick.
    void setConsole(const QString& text);
    // Appends text as setConsole does, or counts it while the same key was
    // written less than a second ago (see LogThrottle). key names what failed
    // and for whom, such as a peer and the kind of failure.
    void setConsoleRepeating(const QString& key, const QString& text);

Q_SIGNALS:
    void consoleChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    mutable QMutex mutex;
    QString text;
    qint64 appended = 0; // characters ever appended; text holds the last of them
    bool consoleDirty = false;
    LogThrottle throttle;
};
