#pragma once

#include "support/HeadlessProcess.h"

#include <QString>
#include <QTest>
#include <functional>

// How long a step between two headless clients may take before it counts as
// hung: the sanitized clients start and answer slowly on a busy machine.
constexpr int headlessPatience = 60000;

// The callee signs in and takes the next invitation, then the caller signs in,
// queues the callee (a contact of the caller's) and creates a session titled
// title. True once each has seen the other join; otherwise says which step did
// not happen (as a warning) and returns false. Header only, as HeadlessProcess.
inline bool meet(HeadlessProcess& caller, const QString& callerLogin, HeadlessProcess& callee,
    const QString& calleeLogin, const QString& calleeId, const QString& title = QStringLiteral("Jam"))
{
    const auto step = [](const char* what, const std::function<bool()>& done) {
        if (QTest::qWaitFor(done, headlessPatience))
            return true;
        qWarning("The clients did not meet: %s", what);
        return false;
    };
    callee.command("signin " + calleeLogin);
    callee.command("accept-next");
    if (!step("the callee is not online", [&] { return callee.has("online"); }))
        return false;
    caller.command("signin " + callerLogin);
    caller.command("queue " + calleeId);
    caller.command("create " + title);
    return step("the caller is not online", [&] { return caller.has("online"); })
        && step("the two did not see each other join",
            [&] { return !caller.lines("joined").isEmpty() && !callee.lines("joined").isEmpty(); });
}
