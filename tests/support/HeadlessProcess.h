#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <algorithm>

// One headless client process (the tarvane-headless program), scripted through
// its standard input; keeps every line it prints on either channel. Header only:
// the program's path comes from the test's own build definitions.
//
// The process ends with the object. When the test has failed by then, only the
// last lines of what the client printed and of its log are shown, after the
// failure, so that the failure stays readable (a client's own leak report
// included).
class HeadlessProcess
{
public:
    // How many lines of each channel a failed test shows, and of the log.
    static constexpr int shownLines = 12;
    static constexpr int shownLogLines = 30;

    // options: further command-line options, such as {"--cameras", "synthetic"};
    // launcher: a command that the client's command line is appended to, such
    // as one that gives it a mount namespace of its own.
    HeadlessProcess(const QString& profile, const QString& service, const QStringList& options = {},
        const QStringList& launcher = {})
        : name(profile.section(QLatin1Char('/'), -1))
        , logPath(profile + QStringLiteral("/client.log"))
    {
        const QStringList client = QStringList{QStringLiteral(TARVANE_BINARY_DIR "/tests/tarvane-headless"),
                                       "--profile", profile, "--service", service, "--stdin"}
            + options;
        const QStringList command = launcher + client;
        process.setProgram(command.first());
        process.setArguments(command.mid(1));
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                output.append(QString::fromUtf8(process.readLine()).trimmed());
        });
        QObject::connect(&process, &QProcess::readyReadStandardError,
            [this] { errors.append(process.readAllStandardError()); });
        process.start();
    }

    ~HeadlessProcess()
    {
        // A client that still runs when the test failed may be what stalled it:
        // where its main and audio threads were is shown with its output.
        const QString stack = QTest::currentTestFailed() ? threadStacks() : QString();
        const QString summary = end();
        if (QTest::currentTestFailed())
            qInfo("%s%s", qPrintable(summary), qPrintable(stack));
    }

    HeadlessProcess(const HeadlessProcess&) = delete;
    HeadlessProcess& operator=(const HeadlessProcess&) = delete;

    void command(const QString& line) { process.write((line + QLatin1Char('\n')).toUtf8()); }

    bool has(const QString& line) const { return output.contains(line); }

    // The words after prefix on every line that starts with it.
    QList<QStringList> lines(const QString& prefix) const
    {
        QList<QStringList> found;
        for (const QString& line : output) {
            if (line.startsWith(prefix + QLatin1Char(' ')))
                found.append(line.mid(prefix.size() + 1).split(QLatin1Char(' ')));
        }
        return found;
    }

    // Kills the process if it still runs, and returns the last lines it printed
    // on each channel, each part headed with the client's name.
    QString end()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        QStringList errorLines = QString::fromUtf8(errors).split(QLatin1Char('\n'));
        errorLines.removeAll(QString());
        QStringList logLines;
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly))
            logLines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const auto tail = [this](const QString& channel, const QStringList& all, int shown) {
            QString part = QStringLiteral("%1: %2").arg(name, channel);
            if (all.size() > shown)
                part += QStringLiteral(" (last %1 of %2 lines)").arg(shown).arg(all.size());
            part += QLatin1Char(':');
            for (const QString& line : all.mid(std::max(0, int(all.size()) - shown)))
                part += QStringLiteral("\n  ") + line;
            return part;
        };
        return tail(QStringLiteral("output"), output, shownLines) + QLatin1Char('\n')
            + tail(QStringLiteral("errors"), errorLines, shownLines) + QLatin1Char('\n')
            + tail(QStringLiteral("log"), logLines, shownLogLines);
    }

    // Where the running client's main thread and audio threads (the JACK
    // library's own among them) are, read with gdb (when there is one).
    QString threadStacks()
    {
        if (process.state() != QProcess::Running)
            return QString();
        QProcess gdb;
        gdb.start(QStringLiteral("gdb"),
            {"-p", QString::number(process.processId()), "-batch", "-nx", "-ex", "thread apply all bt 30"});
        if (!gdb.waitForFinished(60000)) {
            gdb.kill();
            gdb.waitForFinished(5000);
        }
        // gdb lists the threads from the last to the first, each under a line
        // "Thread N (...)"; the main thread is number 1.
        QString stacks;
        QString thread;
        QString frames;
        const auto keep = [&] {
            const bool audio = frames.contains(QLatin1String("AudioEngine"))
                || frames.contains(QLatin1String("RtApi")) || frames.contains(QLatin1String("libjack"));
            if (thread.startsWith(QLatin1String("Thread 1 ")) || audio)
                stacks += QStringLiteral("\n%1: %2:%3").arg(name, thread, frames);
        };
        for (const QString& line : QString::fromUtf8(gdb.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Thread "))) {
                keep();
                thread = line;
                frames.clear();
            } else if (line.startsWith(QLatin1Char('#'))) {
                frames += QStringLiteral("\n  ") + line;
            }
        }
        keep();
        return stacks;
    }

    QString name;
    QString logPath;
    QProcess process;
    QStringList output;
    QByteArray errors;
};
