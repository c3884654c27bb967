#include "service/UserId.h"

#include <cmath>

QString UserId::fromJson(const QJsonValue& value)
{
    if (!value.isDouble())
        return value.toString();
    const double number = value.toDouble();
    // Integers up to 2^53 are exact in a double.
    if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0)
        return QString::number(static_cast<qint64>(number));
    return QString::number(number, 'g', 17);
}
