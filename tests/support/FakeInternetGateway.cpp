#include "support/FakeInternetGateway.h"

#include <QLocalSocket>
#include <QRegularExpression>
#include <QTcpSocket>
#include <memory>
#include <miniupnpc/miniupnpc.h>

namespace {

const char* gatewayType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
const char* connectionType = "urn:schemas-upnp-org:service:WANIPConnection:1";

QByteArray deviceDescription()
{
    return QByteArrayLiteral(
        "<?xml version=\"1.0\"?>\r\n"
        "<root "
        "xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor></"
        "specVersion>"
        "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
        "<friendlyName>Test gateway</friendlyName><serviceList>"
        "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>"
        "<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service>"
        "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
        "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service>"
        "</serviceList></device></root>\r\n");
}

QByteArray envelope(const QByteArray& body)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        + body + "</s:Body></s:Envelope>\r\n";
}

QByteArray element(const QByteArray& body, const char* name)
{
    const QRegularExpression pattern(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(name)));
    return pattern.match(QString::fromUtf8(body)).captured(1).toUtf8();
}

// minissdpd's length prefix: 7 bits a byte, most significant first.
void appendCoded(QByteArray& out, const QByteArray& text)
{
    const int size = text.size();
    if (size >= 128)
        out.append(static_cast<char>(0x80 | (size >> 7)));
    out.append(static_cast<char>(size & 0x7f));
    out.append(text);
}

} // namespace

FakeInternetGateway::FakeInternetGateway(QObject* parent)
    : QObject(parent)
{
    http.listen(QHostAddress(QHostAddress::LocalHost), 0);
    connect(&http, &QTcpServer::newConnection, this, &FakeInternetGateway::serveHttp);
    socketPath = dir.filePath(QStringLiteral("minissdpd.sock"));
    ssdp.listen(socketPath);
    connect(&ssdp, &QLocalServer::newConnection, this, &FakeInternetGateway::serveSsdp);
}

std::function<UPNPDev*(int*)> FakeInternetGateway::discovery() const
{
    const QByteArray path = socketPath.toLocal8Bit();
    return [path](int* error) {
        // The daemon socket answers first; the loopback interface keeps any fallback
        // search on this machine.
        return upnpDiscover(100, "127.0.0.1", path.constData(), 0, 0, 2, error);
    };
}

UPNPDev* FakeInternetGateway::noGateway(int* error)
{
    *error = UPNPDISCOVER_SOCKET_ERROR;
    return nullptr;
}

void FakeInternetGateway::serveSsdp()
{
    while (QLocalSocket* client = ssdp.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, client, [this, client] {
            client->readAll(); // one request: type, length, search target
            QByteArray reply(1, 1);
            appendCoded(
                reply, QStringLiteral("http://127.0.0.1:%1/rootDesc.xml").arg(http.serverPort()).toLatin1());
            appendCoded(reply, gatewayType);
            appendCoded(reply, QByteArrayLiteral("uuid:test-gateway::") + gatewayType);
            client->write(reply);
            client->flush();
        });
    }
}

void FakeInternetGateway::serveHttp()
{
    while (QTcpSocket* client = http.nextPendingConnection()) {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, client, [this, client, buffer] {
            buffer->append(client->readAll());
            const int headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QByteArray head = buffer->left(headEnd);
            const QRegularExpression lengthPattern(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
            const int length = lengthPattern.match(QString::fromLatin1(head)).captured(1).toInt();
            if (buffer->size() < headEnd + 4 + length)
                return;
            const QByteArray body = buffer->mid(headEnd + 4, length);
            buffer->clear();
            int status = 200;
            const QByteArray content = handle(head, body, status);
            client->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error")
                + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n"
                + "Content-Length: " + QByteArray::number(content.size()) + "\r\n\r\n" + content);
            client->disconnectFromHost();
        });
    }
}

QByteArray FakeInternetGateway::handle(const QByteArray& head, const QByteArray& body, int& status)
{
    if (head.startsWith("GET "))
        return deviceDescription();

    const QRegularExpression actionPattern(QStringLiteral("(?i)soapaction:\\s*\"?[^#\"]*#(\\w+)"));
    const QString action = actionPattern.match(QString::fromLatin1(head)).captured(1);
    const QByteArray response = "<u:" + action.toLatin1() + "Response xmlns:u=\"" + connectionType + "\">";
    const QByteArray responseEnd = "</u:" + action.toLatin1() + "Response>";
    if (action == QLatin1String("GetStatusInfo"))
        return envelope(response
            + "<NewConnectionStatus>Connected</NewConnectionStatus>"
              "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError><NewUptime>1000</NewUptime>"
            + responseEnd);
    if (action == QLatin1String("GetExternalIPAddress"))
        return envelope(response + "<NewExternalIPAddress>" + externalAddress.toLatin1()
            + "</NewExternalIPAddress>" + responseEnd);
    if (action == QLatin1String("AddPortMapping") || action == QLatin1String("DeletePortMapping")) {
        const int port = element(body, "NewExternalPort").toInt();
        calls.append(QStringLiteral("%1 %2").arg(action).arg(port));
        if (action == QLatin1String("AddPortMapping")) {
            description = QString::fromUtf8(element(body, "NewPortMappingDescription"));
            if (failures.contains(port)) {
                status = 500;
                return envelope(
                    "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>"
                    + QByteArray::number(failures.value(port))
                    + "</errorCode><errorDescription>Refused</errorDescription></UPnPError>"
                      "</detail></s:Fault>");
            }
        }
        return envelope(response + responseEnd);
    }
    status = 500;
    return envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>401</errorCode>"
                    "<errorDescription>Invalid Action</errorDescription></UPnPError></detail></s:Fault>");
}
