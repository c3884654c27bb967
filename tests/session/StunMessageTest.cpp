/*
 * Checks building a Binding Request, drawing transaction ids and parsing responses, using two
 * published samples and altered copies of the IPv4 one. parse_data() fills a table with the bytes,
 * the transaction id to match and the expected result, and QtTest runs parse() once per row. The
 * rows separate two outcomes: a header that does not fit makes the response invalid, while a
 * damaged or unreachable attribute leaves it valid but without a mapped address.
 */
#include "session/StunMessage.h"

#include <QtTest>

namespace {

// The same twelve bytes stand at offsets 8 to 19 of both samples below, which is why they parse as
// valid against it.
const QByteArray rfcTransaction = QByteArray::fromHex("b7e7a701bc34d686fa87dfae");

// The sample Binding Responses of RFC 5769, sections 2.2 (IPv4) and 2.3 (IPv6).
const QByteArray rfcIpv4Response = QByteArray::fromHex("0101003c2112a442b7e7a701bc34d686fa87dfae"
                                                       "8022000b7465737420766563746f7220"
                                                       "002000080001a147e112a643"
                                                       "000800142b91f599fd9e90c38c7489f92af9ba53f06be7d7"
                                                       "80280004c07d4c96");
const QByteArray rfcIpv6Response = QByteArray::fromHex("010100482112a442b7e7a701bc34d686fa87dfae"
                                                       "8022000b7465737420766563746f7220"
                                                       "002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d9"
                                                       "00080014a382954e4be67bf11784c97c8292c275bfe3ed41"
                                                       "80280004c8fb0b4c");
// Offset of the XOR-MAPPED-ADDRESS attribute in both samples.
constexpr int xorOffset = 36;

// Works on its own copy and writes the length in network byte order, so 72 becomes 00 48. The
// message must hold at least four bytes.
QByteArray withLength(QByteArray message, quint16 length)
{
    message[2] = static_cast<char>(length >> 8);
    message[3] = static_cast<char>(length & 0xff);
    return message;
}

// Replaces as many bytes as it is given, so a patch inside the message keeps its size and the
// offsets behind it.
QByteArray patched(QByteArray message, int offset, const QByteArray& bytes)
{
    message.replace(offset, bytes.size(), bytes);
    return message;
}

} // namespace

class StunMessageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bindingRequest()
    {
        const QByteArray id = QByteArray::fromHex("0102030405060708090a0b0c");
        // Type 0001, length 0000 because no attributes follow, the cookie 2112a442, then the id
        // unchanged: 20 bytes.
        QCOMPARE(StunMessage::bindingRequestFor(id),
            QByteArray::fromHex("000100002112a4420102030405060708090a0b0c"));
    }

    void transactionIdsAreFresh()
    {
        const QByteArray first = StunMessage::newTransactionId();
        const QByteArray second = StunMessage::newTransactionId();
        QCOMPARE(first.size(), 12);
        QVERIFY(first != second);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("transaction");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("address"); // empty: no mapped address
        QTest::addColumn<int>("port");

        const QByteArray v4 = rfcIpv4Response;
        const QString v4Address = QStringLiteral("192.0.2.1");
        const QString v6Address = QStringLiteral("2001:db8:1234:5678:11:2233:4455:6677");
        // The port decodes as a147 XOR 2112 = 8055, which is 32853; the address as e112a643 XOR
        // 2112a442 = c0000201.
        QTest::newRow("RFC 5769 IPv4 response") << v4 << rfcTransaction << true << v4Address << 32853;
        QTest::newRow("RFC 5769 IPv6 response")
            << rfcIpv6Response << rfcTransaction << true << v6Address << 32853;
        // Differs in the last byte only (af for ae), so a comparison that stopped short of twelve
        // bytes would fail this row.
        QTest::newRow("another transaction")
            << v4 << QByteArray::fromHex("b7e7a701bc34d686fa87dfaf") << false << QString() << 0;
        QTest::newRow("another cookie")
            << patched(v4, 4, QByteArray::fromHex("2112a443")) << rfcTransaction << false << QString() << 0;
        // Turns type 0101 into c101; the top two bits of a STUN message are zero.
        QTest::newRow("not a STUN message type")
            << patched(v4, 0, QByteArray::fromHex("c1")) << rfcTransaction << false << QString() << 0;
        // One byte short of the 20-byte header. The next row has exactly the header and is valid,
        // though its length field still says 60.
        QTest::newRow("shorter than a header") << v4.left(19) << rfcTransaction << false << QString() << 0;
        QTest::newRow("header only") << v4.left(20) << rfcTransaction << true << QString() << 0;
        // Ends at byte 46, six bytes into the eight-byte value that starts at 40.
        QTest::newRow("cut inside the mapped address")
            << v4.left(xorOffset + 10) << rfcTransaction << true << QString() << 0;
        // Ends at byte 48, where the value is just complete. The length field claims 60 bytes
        // while 28 follow the header, and the address must still be found.
        QTest::newRow("cut right after the mapped address")
            << v4.left(xorOffset + 12) << rfcTransaction << true << v4Address << 32853;
        QTest::newRow("length field beyond the bytes")
            << withLength(v4, 0xffff) << rfcTransaction << true << v4Address << 32853;
        // 16 bytes cover just the first attribute: 4 of header, 11 of text, 1 of padding. The
        // address bytes are present but lie outside the declared length.
        QTest::newRow("length field before the mapped address")
            << withLength(v4, 16) << rfcTransaction << true << QString() << 0;
        QTest::newRow("length field of zero")
            << withLength(v4, 0) << rfcTransaction << true << QString() << 0;
        QTest::newRow("attribute length beyond the message")
            << patched(v4, xorOffset + 2, QByteArray::fromHex("fff0")) << rfcTransaction << true << QString()
            << 0;
        // Offset 22 is the length of the first attribute, so the walk cannot step over it to the
        // intact address behind.
        QTest::newRow("earlier attribute length beyond the message")
            << patched(v4, 22, QByteArray::fromHex("7ff0")) << rfcTransaction << true << QString() << 0;
        // The family is the second byte of the value. An IPv6 address takes 16 bytes, but this
        // value has only 4 left for it.
        QTest::newRow("IPv6 family with IPv4 length") << patched(v4, xorOffset + 5, QByteArray::fromHex("02"))
                                                      << rfcTransaction << true << QString() << 0;
        QTest::newRow("unknown family") << patched(v4, xorOffset + 5, QByteArray::fromHex("03"))
                                        << rfcTransaction << true << QString() << 0;
        // A second XOR-MAPPED-ADDRESS (198.51.100.1:1) appended: the last one counts.
        QByteArray twice = withLength(v4 + QByteArray::fromHex("0020000800012113e721c043"), 72);
        // The 12 added bytes raise the length from 60 to 72, and port 2113 XOR 2112 gives 1.
        QTest::newRow("two mapped addresses") << twice << rfcTransaction << true << "198.51.100.1" << 1;
    }

    void parse()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, transaction);
        QFETCH(bool, valid);
        QFETCH(QString, address);
        QFETCH(int, port);

        const StunMessage::Response response = StunMessage::parse(message, transaction);
        QCOMPARE(response.valid, valid);
        // Rows with an empty address expect no mapped address; their type and port are not
        // compared.
        QCOMPARE(response.hasMappedAddress, !address.isEmpty());
        if (!address.isEmpty()) {
            QCOMPARE(response.type, StunMessage::bindingResponse);
            QCOMPARE(response.address.toString(), address);
            QCOMPARE(int(response.port), port);
        }
    }
};

// Runs under a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(StunMessageTest)
#include "StunMessageTest.moc"
