#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

// What each client version can do, as the service tells it: a version's mask
// is the bitwise OR of the integers listed for it.
class CapabilityTable
{
public:
    // Built from a reply such as {"3.9.0": [2, 4]}; an element that is not an
    // integral number counts 0, a value that is not an array gives 0.
    static CapabilityTable fromJson(const QJsonObject& object);

    // The mask of a version; 0 for a version not in the table.
    qint32 mask(const QString& version) const { return masks.value(version, 0); }
    int size() const { return masks.size(); }

private:
    QHash<QString, qint32> masks;
};
