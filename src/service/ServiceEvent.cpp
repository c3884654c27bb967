#include "service/ServiceEvent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QVector>

namespace {
bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text of a JSON string token (quotes included), escapes resolved.
QString keyText(const QByteArray& token)
{
    if (!token.contains('\\'))
        return QString::fromUtf8(token.mid(1, token.size() - 2));
    return QJsonDocument::fromJson('[' + token + ']').array().at(0).toString();
}

// Whether some object of the text names a key twice. Qt's JSON parser leaks
// the earlier value when it is replaced by a later one of the same name, so
// such frames are not handed to it; the service never sends them.
bool hasRepeatedKey(const QByteArray& text)
{
    QVector<QSet<QString>> objects; // keys seen per open object
    QVector<bool> isObject;
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const char c = text.at(i);
        if (c == '{' || c == '[') {
            isObject.append(c == '{');
            objects.append(QSet<QString>());
        } else if (c == '}' || c == ']') {
            if (!isObject.isEmpty()) {
                isObject.removeLast();
                objects.removeLast();
            }
        } else if (c == '"') {
            const int start = i++;
            while (i < size && text.at(i) != '"')
                i += text.at(i) == '\\' ? 2 : 1;
            if (i >= size)
                return false; // unterminated: the parser refuses it anyway
            int next = i + 1;
            while (next < size && isJsonSpace(text.at(next)))
                ++next;
            if (next >= size || text.at(next) != ':' || isObject.isEmpty() || !isObject.last())
                continue;
            const QString key = keyText(text.mid(start, i - start + 1));
            if (objects.last().contains(key))
                return true;
            objects.last().insert(key);
        }
    }
    return false;
}
} // namespace

ServiceEvent ServiceEvent::parse(const QByteArray& text)
{
    ServiceEvent parsed;
    if (hasRepeatedKey(text))
        return parsed;
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    parsed.event = object.value(QStringLiteral("event")).toString();
    parsed.payload = object.value(QStringLiteral("payload")).toObject();
    return parsed;
}
