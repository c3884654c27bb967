#include "service/ServerClient.h"

#include "service/ServiceEndpoints.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

ServerClient::ServerClient() = default;

ServerClient* ServerClient::instance()
{
    // Deliberately never destroyed: replies may still end during shutdown.
    static ServerClient* const client = new ServerClient;
    return client;
}

void ServerClient::setToken(const QString& token)
{
    accessToken = token;
}

QNetworkReply* ServerClient::endedReply(QObject* sender)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender);
    if (reply)
        reply->deleteLater();
    return reply;
}

QJsonObject ServerClient::replyObject(QNetworkReply* reply)
{
    return QJsonDocument::fromJson(reply->readAll()).object();
}

QJsonArray ServerClient::replyArray(QNetworkReply* reply)
{
    return QJsonDocument::fromJson(reply->readAll()).array();
}

int ServerClient::httpStatus(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString ServerClient::pathSegment(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QByteArray ServerClient::dispositionFileName(const QString& fileName)
{
    QByteArray name = fileName.toUtf8();
    name.replace('"', "%22");
    name.replace('\r', "%0D");
    name.replace('\n', "%0A");
    return name;
}

QNetworkRequest ServerClient::makeRequest(const QString& path, bool authenticate) const
{
    QNetworkRequest request(QUrl(QStringLiteral("%1%2").arg(serviceApiUrl(), path), QUrl::TolerantMode));
    if (authenticate)
        request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(accessToken).toUtf8());
    return request;
}

QNetworkReply* ServerClient::request(
    Verb verb, const QString& path, const QJsonObject& body, bool authenticate)
{
    QNetworkRequest request = makeRequest(path, authenticate);
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (verb != Get)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    QNetworkReply* reply = nullptr;
    switch (verb) {
    case Get:
        reply = network.get(request);
        break;
    case Post:
        reply = network.post(request, json);
        break;
    case Patch:
        reply = network.sendCustomRequest(request, QByteArrayLiteral("PATCH"), json);
        break;
    case Delete:
        reply = network.sendCustomRequest(request, QByteArrayLiteral("DELETE"), json);
        break;
    }
    if (reply)
        releaseWhenFinished(reply);
    return reply;
}

void ServerClient::releaseWhenFinished(QNetworkReply* reply)
{
    // Handlers release their reply too; this catches replies whose handler's
    // object is already gone. deleteLater() twice is harmless.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QNetworkReply* ServerClient::upload(const QString& path, const QString& filePath, bool authenticate)
{
    auto* file = new QFile(filePath);
    if (!file->exists() || !file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }

    const QMimeType mime = QMimeDatabase().mimeTypeForFile(filePath);
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, mime.name());
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
        QByteArray("form-data; name=\"picture\"; filename=\"")
            + dispositionFileName(QFileInfo(filePath).fileName()) + '"');
    part.setBodyDevice(file);
    file->setParent(multiPart);
    multiPart->append(part);

    QNetworkReply* reply = network.post(makeRequest(path, authenticate), multiPart);
    multiPart->setParent(reply); // lives until the reply is released
    releaseWhenFinished(reply);
    return reply;
}
