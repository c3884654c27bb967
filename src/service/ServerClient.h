#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <memory>

class QNetworkReply;
class QNetworkRequest;

// The one REST client of the process. Every call returns its reply at once;
// the caller connects the reply's finished() to its handler, which tests the
// error first and releases the reply with deleteLater().
class ServerClient : public QObject
{
    Q_OBJECT

public:
    enum Verb { Get = 0, Post = 1, Patch = 2, Delete = 3 };
    Q_ENUM(Verb)

    // A call that transfers nothing for this long ends with an error
    // (OperationCanceledError), so that no caller waits forever.
    static constexpr int transferTimeoutMs = 30000;

    // Created on first use with an empty token; lives until the process ends.
    static ServerClient* instance();

    QString token() const { return accessToken; }
    void setToken(const QString& token);

    // Starts a call to the API base plus path (which begins with "/"). Every
    // verb but Get sends the body as compact JSON; with authenticate the token
    // goes as "Bearer <token>". Null for an unknown verb.
    QNetworkReply* request(Verb verb, const QString& path, const QJsonObject& body, bool authenticate);

    // POSTs a local file as the multipart form-data part "picture". Null, and
    // nothing sent, when the file cannot be opened for reading.
    QNetworkReply* upload(const QString& path, const QString& filePath, bool authenticate);

    // The reply whose end a handler is running for (the signal's sender),
    // already given to deferred deletion; null when the sender is no reply.
    static QNetworkReply* endedReply(QObject* sender);
    // The body of a reply as a JSON object; anything else reads as empty.
    static QJsonObject replyObject(QNetworkReply* reply);
    // The body of a reply as a JSON array; anything else reads as empty.
    static QJsonArray replyArray(QNetworkReply* reply);
    // The HTTP status of a reply; 0 when there is none.
    static int httpStatus(QNetworkReply* reply);
    // The access manager behind every call; its finished() reports every
    // reply that ends.
    QNetworkAccessManager* networkAccess() { return &access(); }
    // The transfer time-out of later calls (transferTimeoutMs); for tests.
    void setTransferTimeout(int ms)
    {
        timeoutMs = ms;
        access().setTransferTimeout(ms);
    }
    // Whether a reply ended because its call transferred nothing for too long.
    static bool timedOut(QNetworkReply* reply);
    // Ends a call that its caller gave up on (not counted as timed out).
    static void abort(QNetworkReply* reply);

    // One path segment built from an outside value (an id), percent-encoded so
    // that it can never change which path a call goes to.
    static QString pathSegment(const QString& value);

    // The quoted-string value of a Content-Disposition filename, with the
    // quote and line breaks percent-encoded as form submissions do.
    static QByteArray dispositionFileName(const QString& fileName);

private:
    ServerClient();

    QNetworkRequest makeRequest(const QString& path, bool authenticate) const;
    void releaseWhenFinished(QNetworkReply* reply);
    // The access manager, made anew when the last one was ended with the application.
    QNetworkAccessManager& access();
    // Ends the access manager and its network thread while the application is
    // still there (a thread left running past it crashes delivering an event).
    static void endWithApplication();

    QString accessToken;
    int timeoutMs;
    std::unique_ptr<QNetworkAccessManager> network;
};
