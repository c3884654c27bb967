/*
 * Folds each key's JSON array into one bit mask, letting only exact 32-bit integers contribute.
 */
#include "service/CapabilityTable.h"

#include <QJsonArray>
#include <cmath>

namespace {
qint32 integral(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is tested before the cast, since casting an out-of-range double is undefined. Thus
    // [2, 4, 2.5] gives 2 | 4 | 0 = 6.
    if (std::trunc(number) != number || number < INT32_MIN || number > INT32_MAX)
        return 0;
    return static_cast<qint32>(number);
}
} // namespace

CapabilityTable CapabilityTable::fromJson(const QJsonObject& object)
{
    CapabilityTable table;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        qint32 mask = 0;
        const QJsonArray bits = it.value().toArray();
        for (const QJsonValue& bit : bits)
            mask |= integral(bit);
        table.masks.insert(it.key(), mask);
    }
    return table;
}
