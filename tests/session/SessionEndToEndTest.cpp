#include "support/FakeStunServer.h"
#include "support/HeadlessMeeting.h"
#include "support/JunkSender.h"
#include "support/LatencyRig.h"
#include "support/Tones.h"
#include "support/fakeservice/FakeService.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace {

const int rate = 48000;
// When the test holds one client's audio callback, from the start of the signals.
const int stallAtMs = 4500;

// What a client's input is fed, mono: a tone at frequency for a second; then
// 1 ms impulses far louder than the tone, three before the stall (the receive
// backlog may cut one of them while it settles) and three from 4.5 s after it
// on, a second apart; then silence.
std::vector<int16_t> testSignal(double frequency)
{
    std::vector<int16_t> samples(size_t(13 * rate), 0);
    for (int i = 0; i < rate; ++i)
        samples[size_t(rate * 3 / 10 + i)] = int16_t(6000 * std::sin(2 * M_PI * frequency * i / rate));
    for (double second : {1.9, 2.7, 3.5, 9.0, 10.0, 11.0}) {
        for (int i = 0; i < rate / 1000; ++i)
            samples[size_t(second * rate) + size_t(i)] = 30000;
    }
    return samples;
}

} // namespace

// Two headless clients meet through the fake service and the fake STUN server
// on this machine: invitation, binding, join, ping and pong, departure, metrics.
class SessionEndToEndTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;
    FakeStunServer stun;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.listen());
        service.clientInfo().setStun(QStringLiteral("127.0.0.1"), stun.port());
    }

    void twoClientsMeet()
    {
        const QString aliceId = service.accounts().addAccount("alice", "alice@example.org", "secret-a");
        const QString bobId = service.accounts().addAccount("bob", "bob@example.org", "secret-b");
        service.contacts().addContact(aliceId, bobId);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());

        HeadlessProcess bob(profiles.filePath("bob"), service.url());
        HeadlessProcess alice(profiles.filePath("alice"), service.url());
        QVERIFY(meet(alice, "alice@example.org secret-a", bob, "bob@example.org secret-b", bobId));
        if (QTest::currentTestFailed())
            return;

        // Each sees the other, reached at the endpoints the other announced:
        // the same public address, so the local ones.
        // "calling false" follows the "joined" line, maybe in a later read.
        QVERIFY(alice.has("calling true"));
        QTRY_VERIFY_WITH_TIMEOUT(alice.has("calling false"), headlessPatience);
        const QJsonObject aliceJoin = service.joinOf(aliceId);
        const QJsonObject bobJoin = service.joinOf(bobId);
        const auto endpoint = [](const QJsonObject& join) {
            return QStringList{join.value("local_address").toString(),
                QString::number(join.value("local_port").toInt()),
                QString::number(join.value("local_video_port").toInt()),
                QString::number(join.value("local_control_port").toInt())};
        };
        QCOMPARE(alice.lines("joined").first(), QStringList{bobId} + endpoint(bobJoin));
        QCOMPARE(bob.lines("joined").first(), QStringList{aliceId} + endpoint(aliceJoin));
        QCOMPARE(aliceJoin.value("public_address").toString(), QStringLiteral("127.0.0.1"));

        // Pings and pongs give each side a latency: the round trip on loopback
        // plus the audio queued for playing, which runs now that the session is.
        QTRY_VERIFY_WITH_TIMEOUT(
            !alice.lines("latency").isEmpty() && !bob.lines("latency").isEmpty(), headlessPatience);
        for (const HeadlessProcess* side : {&alice, &bob}) {
            const QStringList last = side->lines("latency").last();
            QVERIFY2(last.value(1).toInt() < 1000, qPrintable(last.join(' ')));
            QVERIFY(last.value(1).toInt() >= 0);
        }

        // Alice leaves: Bob sees her go, reports his metrics and leaves too.
        alice.command("leave");
        QTRY_VERIFY_WITH_TIMEOUT(bob.lines("left").contains(QStringList{aliceId}), headlessPatience);
        QTRY_VERIFY_WITH_TIMEOUT(bob.has("active false"), headlessPatience);
        QList<QJsonObject> fromBob;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                fromBob.clear();
                for (const QJsonObject& report : service.sessions().metrics()) {
                    if (report.value("from").toString() == bobId)
                        fromBob.append(report);
                }
                return !fromBob.isEmpty();
            }(),
            20000);
        QCOMPARE(fromBob.size(), 1);
        QCOMPARE(fromBob.first().value("user_to").toString(), aliceId);
        QCOMPARE(fromBob.first().value("session_id"), aliceJoin.value("session_id"));
        QVERIFY(fromBob.first().value("audio_packets_sent").isDouble());

        for (HeadlessProcess* side : {&alice, &bob}) {
            side->command("quit");
            // The service runs in this process: keep its event loop going meanwhile.
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, headlessPatience);
            QCOMPARE(side->process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(side->process.exitCode(), 0);
        }
    }

    // Each client has its own input and output device, on the private
    // PulseAudio server or on the JACK server, and the rig records both ends of
    // each direction on one clock (see LatencyRig). Each client's input gets a
    // tone of its own and impulses; one client's audio callback is held for
    // half a second in between. Asserted: each tone is heard at the other end,
    // and after the stall the impulses come through as late as before it, not
    // half a second later.
    //
    // With a flood, a third socket sends 100 000 junk datagrams a second to one
    // client's control port for the first seconds instead of the stall: the
    // tone crosses during it, and afterwards the impulses are as prompt as in a
    // quiet session, not late by what piled up meanwhile.
    void twoClientsHearEachOther_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<bool>("flood");
        QTest::newRow("PulseAudio") << int(LatencyRig::PulseAudio) << false;
        QTest::newRow("JACK") << int(LatencyRig::Jack) << false;
        QTest::newRow("JACK, junk flood on a control port") << int(LatencyRig::Jack) << true;
    }

    void twoClientsHearEachOther()
    {
        QFETCH(int, server);
        QFETCH(bool, flood);
        if (!LatencyRig::available(LatencyRig::Server(server)))
            QSKIP("No private sound server of this kind: run through scripts/test");
        LatencyRig rig(LatencyRig::Server(server), QString::number(QCoreApplication::applicationPid()));
        QString error;
        QVERIFY2(rig.prepare(&error), qPrintable(error));

        const QString names[2] = {"carol", "dave"};
        const double frequencies[2] = {440, 660};
        QStringList ids;
        const QString tag = QTest::currentDataTag();
        const auto login
            = [&](int k) { return names[k] + "-" + QString::number(qHash(tag)) + "@example.org"; };
        for (int k = 0; k < 2; ++k)
            ids.append(service.accounts().addAccount(names[k], login(k), "secret-" + names[k]));
        service.contacts().addContact(ids[0], ids[1]);
        QTemporaryDir profiles;
        QVERIFY(profiles.isValid());
        for (int k = 0; k < 2; ++k)
            rig.configure(profiles.filePath(names[k]), k);
        HeadlessProcess carol(profiles.filePath(names[0]), service.url());
        HeadlessProcess dave(profiles.filePath(names[1]), service.url());
        qunsetenv("TARVANE_AUDIO_API");
        QVERIFY(meet(carol, login(0) + " secret-carol", dave, login(1) + " secret-dave", ids[1]));
        if (QTest::currentTestFailed())
            return;
        // Connected both ways (pings answered), and both streams run on their own devices.
        QTRY_VERIFY_WITH_TIMEOUT(
            !carol.lines("latency").isEmpty() && !dave.lines("latency").isEmpty(), headlessPatience);
        QString unused;
        QTRY_VERIFY2_WITH_TIMEOUT(rig.streamsRunning(&unused), qPrintable(unused), headlessPatience);

        const std::array<std::vector<int16_t>, 2> signal{
            testSignal(frequencies[0]), testSignal(frequencies[1])};
        // Three sending threads share the 100 000 a second, so that a loaded
        // machine still gets near it; they stop well before the later impulses.
        std::vector<std::unique_ptr<JunkSender>> junk;
        if (flood) {
            for (int i = 0; i < 3; ++i) {
                junk.push_back(std::make_unique<JunkSender>(
                    quint16(service.joinOf(ids[0]).value("local_control_port").toInt()), stallAtMs + 1500,
                    100000 / 3));
                junk.back()->start();
            }
        }
        QVERIFY(rig.play(signal, int(signal[0].size()) + rate));
        QElapsedTimer playing;
        playing.start();
        QTRY_VERIFY_WITH_TIMEOUT(playing.elapsed() >= stallAtMs, headlessPatience);
        if (!flood)
            carol.command("stall-audio 500");
        QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 60000);
        QVERIFY(rig.collect());

        for (int k = 0; k < 2; ++k) {
            const QString path = names[k] + " -> " + names[1 - k];
            const std::vector<int16_t>& heard = rig.heard(k);

            // The tone: the loudest 20 ms of it in the receiver's output is the
            // sender's pitch, not the receiver's own. (A flood on a busy machine
            // leaves gaps in what arrives; a short window still finds it whole.)
            const auto [best, bestOther]
                = Tones::strongest(heard, frequencies[k], frequencies[1 - k], rate, 20);
            QVERIFY2(best > 1500 && best > 4 * bestOther,
                qPrintable(QStringLiteral("%1: tone %2 Hz at %3, %4 Hz at %5")
                               .arg(path)
                               .arg(frequencies[k])
                               .arg(best)
                               .arg(frequencies[1 - k])
                               .arg(bestOther)));

            // The impulses: from the sender's input device to the receiver's
            // output device, before the stall and a few seconds after it.
            std::vector<int16_t> before(rig.sent(k)), after(rig.sent(k));
            const size_t stallFrame = size_t(stallAtMs) * rate / 1000;
            std::fill(before.begin() + qMin(stallFrame, before.size()), before.end(), int16_t(0));
            std::fill(after.begin(), after.begin() + qMin(stallFrame, after.size()), int16_t(0));
            int missedBefore = 0, missedAfter = 0;
            const std::vector<double> early = impulseLatencies(before, heard, &missedBefore);
            const std::vector<double> late = impulseLatencies(after, heard, &missedAfter);
            const auto list = [](const std::vector<double>& values) {
                QStringList texts;
                for (double value : values)
                    texts.append(QString::number(value, 'f', 1));
                return texts.join(' ');
            };
            qInfo("%s: one-way latency before the stall %s ms, after it %s ms", qPrintable(path),
                qPrintable(list(early)), qPrintable(list(late)));
            // On PulseAudio the capture that a busy client could not take in
            // time stays queued in the sound server, out of the client's reach,
            // and the impulses can come later than the second searched: there
            // the tones are what must cross.
            if (server != LatencyRig::Jack)
                continue;
            // During a flood an impulse may go with the blocks that are cut
            // back; the ones after it must come through.
            QVERIFY2((flood || !early.empty()) && !late.empty(),
                qPrintable(QStringLiteral("%1: impulses not heard: %2 before the stall, %3 after it")
                               .arg(path)
                               .arg(missedBefore)
                               .arg(missedAfter)));
            // What a stall left behind would stay: half a second more on
            // every later impulse. The jitter of a loaded machine comes and
            // goes: the best of the later impulses is back where the earlier
            // ones were. After a flood, what piled up would stay for seconds:
            // the best later impulse is as prompt as a quiet session's.
            const double worstBefore = early.empty() ? 0 : *std::max_element(early.begin(), early.end());
            const double bestAfter = *std::min_element(late.begin(), late.end());
            const double bound = flood ? 250 : worstBefore + 250;
            QVERIFY2(bestAfter < bound,
                qPrintable(QStringLiteral("%1: %2 ms before the stall, %3 ms after it")
                               .arg(path)
                               .arg(worstBefore)
                               .arg(bestAfter)));
            QVERIFY2(bestAfter < 1000, qPrintable(path));
        }

        qint64 junkSent = 0;
        for (auto& sender : junk) {
            QTRY_VERIFY_WITH_TIMEOUT(sender->isFinished(), headlessPatience);
            junkSent += sender->sent();
        }
        if (flood)
            qInfo("%lld junk datagrams sent to carol's control port", junkSent);

        for (HeadlessProcess* side : {&carol, &dave}) {
            side->command("quit");
            QTRY_COMPARE_WITH_TIMEOUT(side->process.state(), QProcess::NotRunning, headlessPatience);
        }
    }
};

QTEST_MAIN(SessionEndToEndTest)
#include "SessionEndToEndTest.moc"
