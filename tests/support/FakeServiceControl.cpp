#include "support/FakeServiceControl.h"

#include "support/fakeservice/FakeContacts.h"
#include "support/fakeservice/FakeService.h"

#include <QBuffer>
#include <QColor>
#include <QDesktopServices>
#include <QImage>

FakeServiceControl::FakeServiceControl(FakeService* service, QObject* parent)
    : QObject(parent)
    , service(service)
{
}

QString FakeServiceControl::url() const
{
    return service->url();
}

QString FakeServiceControl::addAccount(const QString& name, const QString& email, const QString& password)
{
    return service->accounts().addAccount(name, email, password);
}

QVariantMap FakeServiceControl::account(const QString& email) const
{
    if (!service->accounts().hasAccount(email))
        return {};
    const FakeAccounts::Account account = service->accounts().account(email);
    return {
        {"id", account.id}, {"name", account.name}, {"email", account.email}, {"company", account.company}};
}

QString FakeServiceControl::addContact(const QString& email, const QString& otherEmail)
{
    return service->contacts().addContact(
        service->accounts().account(email).id, service->accounts().account(otherEmail).id);
}

void FakeServiceControl::respond(const QString& method, const QString& route, int status)
{
    service->http().setResponse(method.toUtf8(), route, FakeResponse::error(status));
}

void FakeServiceControl::respondPicture(const QString& method, const QString& route, const QString& color)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(color));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    service->http().setResponse(method.toUtf8(), route, FakeResponse{200, png, "image/png", 0});
}

void FakeServiceControl::delay(const QString& method, const QString& route, int ms)
{
    service->http().setDelay(method.toUtf8(), route, ms);
}

void FakeServiceControl::reset()
{
    service->http().clearOverrides();
    service->http().clearRequests();
}

int FakeServiceControl::count(const QString& method, const QString& path) const
{
    return service->http().requests(method.toUtf8(), path.toUtf8()).size();
}

QVariantList FakeServiceControl::bodies(const QString& method, const QString& path) const
{
    QVariantList found;
    for (const FakeRequest& request : service->http().requests(method.toUtf8(), path.toUtf8()))
        found.append(request.json().toVariantMap());
    return found;
}

QStringList FakeServiceControl::targets(const QString& method) const
{
    QStringList found;
    for (const FakeRequest& request : service->http().requests()) {
        if (request.method == method.toUtf8())
            found.append(QString::fromUtf8(request.rawPath));
    }
    return found;
}

BrowserDouble::BrowserDouble(QObject* parent)
    : QObject(parent)
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

BrowserDouble::~BrowserDouble()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void BrowserDouble::clear()
{
    urls.clear();
    Q_EMIT openedChanged();
}

void BrowserDouble::open(const QUrl& url)
{
    urls.append(url.toString());
    Q_EMIT openedChanged();
}
