#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// What the fake service answers: a status and a body, after an optional delay.
struct FakeResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0; // < 0: never answer
    bool hangUp = false; // closes the connection instead of answering

    static FakeResponse hangingUp() { return {0, QByteArray(), QByteArray(), 0, true}; }

    static FakeResponse json(int status, const QJsonObject& object)
    {
        return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", 0};
    }
    static FakeResponse json(int status, const QJsonArray& array)
    {
        return {status, QJsonDocument(array).toJson(QJsonDocument::Compact), "application/json", 0};
    }
    static FakeResponse error(int status) { return json(status, QJsonObject{{"error", status}}); }
};
