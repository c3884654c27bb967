#include "service/ServerClient.h"

#include "app/Logger.h"
#include "service/ServiceEndpoints.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>
#include <cstring>

namespace {

// The body of a call, handed to the network layer as a stream that cannot be
// rewound. Qt's HTTP layer silently sends a call again when the connection
// closes before any answer; with a body it cannot rewind it reports the call
// as failed instead (ContentReSendError), so every call goes out once.
class OneShotBody : public QIODevice
{
public:
    OneShotBody(const QByteArray& bytes, QObject* parent)
        : QIODevice(parent)
        , data(bytes)
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return data.size() - position + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* out, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, data.size() - position);
        std::memcpy(out, data.constData() + position, size_t(count));
        position += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data;
    qint64 position = 0;
};

} // namespace

ServerClient::ServerClient()
    : timeoutMs(transferTimeoutMs)
{
    qAddPostRoutine(&ServerClient::endWithApplication);
}

QNetworkAccessManager& ServerClient::access()
{
    if (!network) {
        network = std::make_unique<QNetworkAccessManager>();
        network->setTransferTimeout(timeoutMs);
    }
    return *network;
}

void ServerClient::endWithApplication()
{
    instance()->network.reset();
}

namespace {
constexpr const char* abortedProperty = "tarvaneAborted";
}

bool ServerClient::timedOut(QNetworkReply* reply)
{
    return reply && reply->error() == QNetworkReply::OperationCanceledError
        && !reply->property(abortedProperty).toBool();
}

void ServerClient::abort(QNetworkReply* reply)
{
    reply->setProperty(abortedProperty, true);
    reply->abort();
}

ServerClient* ServerClient::instance()
{
    // Never destroyed, as replies may still end during shutdown; its access
    // manager ends with the application (endWithApplication).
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
    QByteArray verbName;
    switch (verb) {
    case Get:
        verbName = QByteArrayLiteral("GET");
        break;
    case Post:
        verbName = QByteArrayLiteral("POST");
        break;
    case Patch:
        verbName = QByteArrayLiteral("PATCH");
        break;
    case Delete:
        verbName = QByteArrayLiteral("DELETE");
        break;
    default:
        return nullptr;
    }
    QNetworkRequest request = makeRequest(path, authenticate);
    // A GET has no body; it still goes as an empty stream that cannot be
    // rewound, so that it too is sent once.
    const QByteArray bytes = verb == Get ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (verb != Get)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* stream = new OneShotBody(bytes, nullptr);
    QNetworkReply* reply = access().sendCustomRequest(request, verbName, stream);
    stream->setParent(reply); // lives until the reply is released
    releaseWhenFinished(reply);
    return reply;
}

void ServerClient::releaseWhenFinished(QNetworkReply* reply)
{
    // Handlers release their reply too; this catches replies whose handler's
    // object is already gone. deleteLater() twice is harmless.
    connect(reply, &QNetworkReply::finished, reply, [reply] {
        if (timedOut(reply))
            Logger::instance()->setConsole(
                QStringLiteral("ServerClient - %1 %2 got no answer in time")
                    .arg(QString::fromLatin1(
                             reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray()),
                        reply->url().path()));
        reply->deleteLater();
    });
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

    QNetworkReply* reply = access().post(makeRequest(path, authenticate), multiPart);
    multiPart->setParent(reply); // lives until the reply is released
    releaseWhenFinished(reply);
    return reply;
}
