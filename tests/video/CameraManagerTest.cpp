#include "video/CameraManager.h"

#include "app/Logger.h"
#include "support/SyntheticCameraCatalog.h"
#include "video/VideoProvider.h"

#include <QSettings>
#include <QtTest>
#include <memory>

namespace {

SyntheticCamera::Description camera(const QString& name, const QSize& resolution)
{
    return {name, {resolution}, {QVideoFrame::Format_YUYV}, {QCamera::FrameRateRange(30, 30)}, false};
}

// Front and back cameras that share a description, and one of their own.
QList<SyntheticCamera::Description> twinCameras()
{
    return {
        camera("Twin", QSize(640, 480)), camera("Solo", QSize(320, 240)), camera("Twin", QSize(352, 288))};
}

} // namespace

// The camera list, the selection and the preview, with stand-in cameras.
class CameraManagerTest : public QObject
{
    Q_OBJECT

    Logger logger;

private:
    std::unique_ptr<CameraManager> makeManager(const QList<SyntheticCamera::Description>& cameras)
    {
        return std::make_unique<CameraManager>(nullptr, std::make_unique<SyntheticCameraCatalog>(cameras));
    }

private Q_SLOTS:
    void init() { QSettings().remove(QStringLiteral("cameraManager")); }

    // Empty until usage is allowed; then filled at each refresh tick, every tick.
    void listBeforeAndAfterPermission()
    {
        auto manager = makeManager(twinCameras());
        QSignalSpy camerasChanged(manager.get(), &CameraManager::camerasChanged);
        QVERIFY(!manager->isCameraUsageAllowed());
        QVERIFY(!camerasChanged.wait(CameraManager::refreshIntervalMs + 1000));
        QVERIFY(manager->cameras().isEmpty());

        manager->requestCameraUsagePermission();
        QVERIFY(manager->isCameraUsageAllowed());
        QVERIFY(camerasChanged.wait(CameraManager::refreshIntervalMs + 2000));
        QCOMPARE(manager->cameras(), (QStringList{"No camera selected", "Twin", "Solo", "Twin"}));
        QVERIFY(camerasChanged.wait(CameraManager::refreshIntervalMs + 2000));

        manager->setIsCameraUsageAllowed(false);
        camerasChanged.clear();
        QVERIFY(!camerasChanged.wait(CameraManager::refreshIntervalMs + 1000));
    }

    // Of cameras that share a description the last one is made; the entry for no
    // camera and unknown names make none.
    void cameraForName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("resolution");
        QTest::newRow("shared description") << "Twin" << QSize(352, 288);
        QTest::newRow("own description") << "Solo" << QSize(320, 240);
        QTest::newRow("no camera selected") << "No camera selected" << QSize();
        QTest::newRow("empty") << "" << QSize();
        QTest::newRow("case differs") << "twin" << QSize();
    }

    void cameraForName()
    {
        QFETCH(QString, name);
        QFETCH(QSize, resolution);
        auto manager = makeManager(twinCameras());
        std::unique_ptr<CameraDevice> made(manager->cameraForName(name));
        QCOMPARE(made != nullptr, resolution.isValid());
        if (made)
            QCOMPARE(made->supportedResolutions(), QList<QSize>{resolution});
    }

    // Stored at once, read back from the store, announced when it changes only.
    void selectionAnnouncedOnChange()
    {
        auto manager = makeManager(twinCameras());
        QSignalSpy selected(manager.get(), &CameraManager::selectedCameraChanged);
        QCOMPARE(manager->selectedCamera(), QString());
        manager->setSelectedCamera("Solo");
        manager->setSelectedCamera("Solo");
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().toString(), QStringLiteral("Solo"));
        QCOMPARE(QSettings().value("cameraManager/selectedCamera").toString(), QStringLiteral("Solo"));

        manager->setSelectedCamera(QString());
        manager->setSelectedCamera(QString());
        QCOMPARE(selected.count(), 2);

        // A change made to the store by other means is seen at the next read.
        QSettings().setValue("cameraManager/selectedCamera", "Twin");
        QCOMPARE(manager->selectedCamera(), QStringLiteral("Twin"));
        auto again = makeManager(twinCameras());
        QCOMPARE(again->selectedCamera(), QStringLiteral("Twin"));
    }

    // The preview grants the permission, runs the selected camera in a provider
    // that sends nothing, and releases each camera it no longer uses.
    void previewReleasesItsCameras()
    {
        const int before = SyntheticCamera::liveCount();
        {
            auto manager = makeManager(twinCameras());
            manager->stopPreview();
            QVERIFY(!manager->isCameraUsageAllowed());

            manager->setSelectedCamera("Solo");
            manager->startPreview();
            QVERIFY(manager->isCameraUsageAllowed());
            VideoProvider* preview = manager->previewProvider();
            QVERIFY(preview->preview());
            QVERIFY(preview->enabled());
            QCOMPARE(preview->resolution(), QSize(320, 240));
            QCOMPARE(SyntheticCamera::liveCount(), before + 1);

            for (int i = 0; i < 3; ++i) {
                manager->setSelectedCamera(i % 2 ? "Solo" : "Twin");
                manager->restartPreview();
                manager->startPreview();
            }
            QCOMPARE(SyntheticCamera::liveCount(), before + 1);
            QCOMPARE(preview->resolution(), QSize(352, 288));
            QTRY_VERIFY_WITH_TIMEOUT(
                static_cast<SyntheticCamera*>(preview->camera())->framesDelivered() > 2, 5000);
            QVERIFY(!preview->hasFrames());

            manager->stopPreview();
            QVERIFY(!preview->enabled());
        }
        QCOMPARE(SyntheticCamera::liveCount(), before);
    }

    // Without cameras the preview runs without one and shows nothing.
    void previewWithoutCameras()
    {
        auto manager = makeManager({});
        manager->startPreview();
        QVERIFY(manager->previewProvider()->enabled());
        QVERIFY(!manager->previewProvider()->camera());
        manager->refreshCameras();
        QCOMPARE(manager->cameras(), QStringList{"No camera selected"});
        manager->stopPreview();
    }
};

QTEST_MAIN(CameraManagerTest)
#include "CameraManagerTest.moc"
