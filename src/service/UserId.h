#pragma once

#include <QJsonValue>
#include <QString>

// How every id that comes from the service (a user's, a contact entry's) is read:
// the service may send one as a JSON string or as a number, and both must give
// the same text wherever the id is compared.
class UserId
{
public:
    // A string as it stands; an integral number as its decimal digits; another
    // number in the shortest form that keeps it; anything else as empty text.
    static QString fromJson(const QJsonValue& value);
};
