#include "app/Controller.h"

#include "app/SettingsManager.h"
#include "service/User.h"
#include "service/UserManager.h"
#include "support/fakeservice/FakeService.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

// How the Controller creates and wires the service managers.
class ControllerTest : public QObject
{
    Q_OBJECT

private:
    FakeService service;

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvane"));
        QVERIFY(service.listen());
        qputenv("TARVANE_SERVICE_URL", service.url().toUtf8());
    }

    void userManagerIsAChildCreatedAfterTheSettings()
    {
        Controller controller;
        UserManager* users = controller.userManager();
        QVERIFY(users);
        QCOMPARE(users->parent(), &controller);
        QCOMPARE(controller.property("userManager").value<UserManager*>(), users);
        const QObjectList children = controller.children();
        QVERIFY(children.indexOf(controller.settingsManager()) < children.indexOf(users));
    }

    void editorReadyStartsTheAccount()
    {
        Controller controller;
        controller.editorReady();
        QTRY_COMPARE(service.http().requests("GET", "/version").size(), 1);
    }

    void accountTypesAreKnownToQml()
    {
        Controller controller;
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Tarvane 2.0\nUserModel { name: \"Ada\" }", QUrl());
        QScopedPointer<QObject> user(component.create());
        QVERIFY2(user, qPrintable(component.errorString()));
        QVERIFY(qobject_cast<User*>(user.data()));
        QCOMPARE(user->property("name").toString(), QStringLiteral("Ada"));

        QQmlComponent manager(&engine);
        manager.setData("import Tarvane 2.0\nUserManager {}", QUrl());
        QScopedPointer<QObject> created(manager.create());
        QVERIFY2(qobject_cast<UserManager*>(created.data()), qPrintable(manager.errorString()));
    }
};

QTEST_MAIN(ControllerTest)
#include "ControllerTest.moc"
