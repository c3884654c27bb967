#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

// One headless client process (the tarvane-headless program), scripted through
// its standard input; keeps every line it prints. Header only: the program's
// path comes from the test's own build definitions.
class HeadlessProcess
{
public:
    // options: further command-line options, such as {"--cameras", "synthetic"}.
    HeadlessProcess(const QString& profile, const QString& service, const QStringList& options = {})
    {
        process.setProgram(QStringLiteral(TARVANE_BINARY_DIR "/tests/tarvane-headless"));
        process.setArguments(QStringList{"--profile", profile, "--service", service, "--stdin"} + options);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                output.append(QString::fromUtf8(process.readLine()).trimmed());
        });
        process.start();
    }

    ~HeadlessProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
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

    QProcess process;
    QStringList output;
};
