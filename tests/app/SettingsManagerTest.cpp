/*
 * Checks the settings object against the QSettings store behind it: the default of each property,
 * and that a write is stored, announced and visible to other instances. The two table-driven cases
 * go through Qt's property system by name, so a single test body serves every property. The store
 * is shared by all cases and is cleared before each one, while the organization and application
 * names that select it are set once before that.
 */
#include "app/SettingsManager.h"

#include <QSignalSpy>
#include <QtTest>

class SettingsManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A QSettings made without arguments takes its location from these two names. They must be
        // set before init first clears the store, or it would not be this program's own.
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
    }

    // Without this, values written by one case would hide the defaults that another expects.
    void init() { QSettings().clear(); }

    void defaults_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected");
        // The f suffix matters: 0.8 alone would make a double, and the type check in defaults
        // would fail.
        QTest::newRow("notificationsVolume") << QByteArray("notificationsVolume") << QVariant(0.8f);
        QTest::newRow("hardwareVideoEncoding") << QByteArray("hardwareVideoEncoding") << QVariant(false);
        QTest::newRow("videoQuality") << QByteArray("videoQuality") << QVariant(0);
        QTest::newRow("runInBackground") << QByteArray("runInBackground") << QVariant(true);
        QTest::newRow("alwaysOnTop") << QByteArray("alwaysOnTop") << QVariant(false);
        QTest::newRow("ringtone") << QByteArray("ringtone") << QVariant("qrc:/sounds/call-sound-2.wav");
        QTest::newRow("notificateUserPresence") << QByteArray("notificateUserPresence") << QVariant(true);
        QTest::newRow("notificateSessionInvitation")
            << QByteArray("notificateSessionInvitation") << QVariant(true);
        QTest::newRow("portForwardAuto") << QByteArray("portForwardAuto") << QVariant(true);
        QTest::newRow("autoHide") << QByteArray("autoHide") << QVariant(true);
        QTest::newRow("recordVideo") << QByteArray("recordVideo") << QVariant(false);
        // The ports are strings, not numbers, and their type is checked too.
        QTest::newRow("portForwardAudio") << QByteArray("portForwardAudio") << QVariant("50000");
        QTest::newRow("portForwardVideo") << QByteArray("portForwardVideo") << QVariant("50001");
        QTest::newRow("portForwardControl") << QByteArray("portForwardControl") << QVariant("50002");
    }

    void defaults()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        SettingsManager settings;
        const QVariant value = settings.property(property.constData());
        // Compared first because QVariant equality can convert between types: an int 0 and a bool
        // false would pass as equal.
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
    }

    // Each write is stored under "settingsManager/<name>", announced with the new
    // value, and visible to a second manager sharing the store.
    void writeIsStoredAndAnnounced_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        // False for the rows whose signal argument is not looked at; for these only the number of
        // signals is checked.
        QTest::addColumn<bool>("signalCarriesValue");
        // Every value in this table differs from the property's default, so a write without effect
        // shows up when it is read back. hardwareVideoEncoding is left out since it does not read
        // back what was written, and has a case of its own.
        QTest::newRow("notificationsVolume") << QByteArray("notificationsVolume") << QVariant(0.25f) << false;
        QTest::newRow("videoQuality") << QByteArray("videoQuality") << QVariant(2) << true;
        QTest::newRow("runInBackground") << QByteArray("runInBackground") << QVariant(false) << true;
        QTest::newRow("alwaysOnTop") << QByteArray("alwaysOnTop") << QVariant(true) << true;
        QTest::newRow("ringtone") << QByteArray("ringtone") << QVariant("qrc:/sounds/call-sound-4.wav")
                                  << false;
        QTest::newRow("notificateUserPresence")
            << QByteArray("notificateUserPresence") << QVariant(false) << true;
        QTest::newRow("notificateSessionInvitation")
            << QByteArray("notificateSessionInvitation") << QVariant(false) << true;
        QTest::newRow("portForwardAuto") << QByteArray("portForwardAuto") << QVariant(false) << true;
        QTest::newRow("autoHide") << QByteArray("autoHide") << QVariant(false) << true;
        QTest::newRow("recordVideo") << QByteArray("recordVideo") << QVariant(true) << true;
        QTest::newRow("portForwardAudio") << QByteArray("portForwardAudio") << QVariant("40000") << true;
        QTest::newRow("portForwardVideo") << QByteArray("portForwardVideo") << QVariant("40001") << true;
        QTest::newRow("portForwardControl") << QByteArray("portForwardControl") << QVariant("40002") << true;
    }

    void writeIsStoredAndAnnounced()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        QFETCH(bool, signalCarriesValue);

        SettingsManager settings;
        SettingsManager other;
        // The meta property supplies both the setter and the change signal for a name. A misspelt
        // name gives index -1 and an invalid property, whose write returns false.
        const QMetaProperty meta
            = settings.metaObject()->property(settings.metaObject()->indexOfProperty(property.constData()));
        QSignalSpy spy(&settings, meta.notifySignal());
        QVERIFY(meta.write(&settings, value));
        QCOMPARE(spy.count(), 1);
        if (signalCarriesValue)
            QCOMPARE(spy.at(0).at(0), value);
        // The second manager existed before the write, so this passes only if a read reaches the
        // shared store and not a copy taken at construction.
        QCOMPARE(other.property(property.constData()), value);
        QCOMPARE(
            QSettings().value(QStringLiteral("settingsManager/") + QString::fromLatin1(property)), value);

        // Writing the same value again is announced again.
        QVERIFY(meta.write(&settings, value));
        // The setter does not compare with the current value, so handlers must cope with signals
        // that bring no change.
        QCOMPARE(spy.count(), 2);
    }

    void handlerSeesNewValue()
    {
        SettingsManager settings;
        // Starts as true, which is also the default of the setting, so only a handler that reads
        // the new value can make it false. The value therefore has to be stored before the signal
        // goes out.
        bool seen = true;
        connect(&settings, &SettingsManager::runInBackgroundChanged, this,
            [&] { seen = settings.runInBackground(); });
        settings.setRunInBackground(false);
        QCOMPARE(seen, false);
    }

    // The setter works like the others, storing true and announcing it, but the getter answers
    // false whatever is stored. Code that needs the stored choice cannot get it from the getter.
    void hardwareVideoEncodingAlwaysReadsFalse()
    {
        SettingsManager settings;
        QSignalSpy spy(&settings, &SettingsManager::hardwareVideoEncodingChanged);
        settings.setHardwareVideoEncoding(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(settings.hardwareVideoEncoding(), false);
        QCOMPARE(QSettings().value(QStringLiteral("settingsManager/hardwareVideoEncoding")).toBool(), true);
    }

    void unconvertibleValueReadsAsVariantConverts()
    {
        // Written straight to the store, past the typed setter. The text has no integer form, and
        // QVariant converts it to 0.
        QSettings().setValue(QStringLiteral("settingsManager/videoQuality"), QStringLiteral("high"));
        SettingsManager settings;
        QCOMPARE(settings.videoQuality(), 0);
    }
};

QTEST_MAIN(SettingsManagerTest)
#include "SettingsManagerTest.moc"
