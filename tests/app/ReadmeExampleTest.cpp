#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {
// The lines of the first indented block after the heading, as a newcomer
// copies them, or nothing when the README has no such block.
QStringList exampleAfter(const QString& heading)
{
    QFile readme(QStringLiteral(TARVANE_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    const int start = lines.indexOf(heading);
    if (start < 0)
        return {};
    QStringList block;
    for (int i = start + 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.startsWith(QLatin1String("    ")))
            block.append(line.mid(4));
        else if (!block.isEmpty() && !line.trimmed().isEmpty())
            break;
        else if (line.startsWith(QLatin1String("#")))
            break; // the next section
    }
    return block;
}
} // namespace

// The README's example, run as written from the top of a tree whose programs
// were built where the README says (here: this build, linked in that place).
class ReadmeExampleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoClientsOnOneMachine()
    {
        const QStringList example = exampleAfter(QStringLiteral("## Two clients on one machine"));
        QVERIFY2(example.size() > 5, "README.md has no example under \"## Two clients on one machine\"");

        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("build/release")));
        QVERIFY(
            QFile::link(QStringLiteral(TARVANE_BINARY_DIR "/tests"), tree.filePath("build/release/tests")));
        QFile script(tree.filePath(QStringLiteral("example.sh")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(example.join(QLatin1Char('\n')).toUtf8() + '\n');
        script.close();

        // Its own process group, so that whatever it leaves running ends with it.
        QProcess shell;
        shell.setWorkingDirectory(tree.path());
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("setsid"), {"bash", "-eo", "pipefail", script.fileName()});
        QVERIFY(shell.waitForStarted());
        const qint64 group = shell.processId();
        const bool ended = shell.waitForFinished(180000);
        ::kill(pid_t(-group), SIGKILL);
        if (!ended) {
            shell.kill();
            shell.waitForFinished(5000);
        }
        const QString output = QString::fromUtf8(shell.readAll());
        const auto lastLines
            = [&output] { return output.split('\n').mid(std::max(0, output.count('\n') - 30)).join('\n'); };
        QVERIFY2(ended, qPrintable("the example did not end:\n" + lastLines()));
        QCOMPARE(shell.exitStatus(), QProcess::NormalExit);
        QVERIFY2(shell.exitCode() == 0, qPrintable(lastLines()));

        // Both clients met, and Alice measured a latency.
        const QStringList lines = output.split('\n');
        QCOMPARE(lines.filter(QRegularExpression("^joined ")).size(), 2);
        QVERIFY(!lines.filter(QRegularExpression("^latency ")).isEmpty());
        QVERIFY(lines.filter(QRegularExpression("^error ")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(ReadmeExampleTest)
#include "ReadmeExampleTest.moc"
