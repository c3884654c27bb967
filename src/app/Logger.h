#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

// The client's in-memory log console. Every component appends finished lines
// through Logger::instance()->setConsole(line); the interface is told about new
// text at most once per second.
class Logger : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString console READ console WRITE setConsole NOTIFY consoleChanged)

public:
    explicit Logger(QObject* parent = nullptr);
    ~Logger() override;

    // The current logger; creates a parentless one when there is none.
    static Logger* instance();

    QString console() const;

public Q_SLOTS:
    // Appends text and a line feed; announced on the next timer tick.
    void setConsole(const QString& text);

Q_SIGNALS:
    void consoleChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    mutable QMutex mutex;
    QString text;
    bool consoleDirty = false;
};
