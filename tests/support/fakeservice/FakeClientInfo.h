#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

class FakeHttpServer;

// What the fake service tells clients about itself: "/version", the
// capability table ("/client/capabilities") and its STUN server ("/client/stun").
class FakeClientInfo : public QObject
{
    Q_OBJECT

public:
    explicit FakeClientInfo(FakeHttpServer* server, QObject* parent = nullptr);

    void setVersion(const QString& text) { version = text; }
    void setCapabilities(const QJsonObject& table) { capabilities = table; }
    void setStun(const QString& host, int port) { stun = QJsonObject{{"host", host}, {"port", port}}; }

private:
    QString version = QStringLiteral("1.0.0");
    QJsonObject capabilities{{"3.9.0", QJsonArray{2, 4}}};
    QJsonObject stun{{"host", "127.0.0.1"}, {"port", 3478}};
};
