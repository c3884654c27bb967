/*
 * Ties presence to the event channel: a frame with a known token binds its connection to that
 * account and sets it online, and the account goes offline when the last connection bound to it
 * closes. joinOf() uses the same token lookup to find a user's join among the channel's messages.
 */
#include "support/fakeservice/FakeService.h"

FakeService::FakeService(QObject* parent)
    : QObject(parent)
{
    // An account is online while one of its event channels is connected: a
    // connection belongs to the account whose token its messages carry.
    connect(
        &eventChannel, &FakeEventChannel::frameReceived, this, [this](const FakeEventChannel::Frame& frame) {
            const FakeAccounts::Account* account
                = accountsArea.accountForToken(frame.json().value(QStringLiteral("token")).toString());
            if (!account)
                return;
            channelAccounts.insert(frame.connection, account->id);
            contactsArea.setOnline(account->id, true);
        });
    connect(&eventChannel, &FakeEventChannel::clientDisconnected, this, [this](int connection) {
        // take() forgets the closed connection before the remaining ones are searched. A
        // connection that never sent a known token gives an empty id and changes nothing.
        const QString accountId = channelAccounts.take(connection);
        if (!accountId.isEmpty() && !channelAccounts.values().contains(accountId))
            contactsArea.setOnline(accountId, false);
    });
}

QJsonObject FakeService::joinOf(const QString& userId)
{
    for (const QJsonObject& message : eventChannel.actions(QStringLiteral("join_session"))) {
        const auto* account = accountsArea.accountForToken(message.value(QStringLiteral("token")).toString());
        if (account && account->id == userId)
            return message.value(QStringLiteral("payload")).toObject();
    }
    return QJsonObject();
}
