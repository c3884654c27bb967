#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

class FakeService;

// The fake service as QML tests see it (context property "fakeService"):
// accounts, answers replaced or delayed per route, and the requests received.
// Routes are the service's patterns, such as "/users/{id}/picture".
class FakeServiceControl : public QObject
{
    Q_OBJECT

public:
    explicit FakeServiceControl(FakeService* service, QObject* parent = nullptr);

    Q_INVOKABLE QString url() const;
    // Adds an account and returns its id.
    Q_INVOKABLE QString addAccount(const QString& name, const QString& email, const QString& password);
    // The account's "id", "name", "email" and "company"; empty when there is none.
    Q_INVOKABLE QVariantMap account(const QString& email) const;
    // Makes the two accounts of these addresses contacts; returns the relation's id.
    Q_INVOKABLE QString addContact(const QString& email, const QString& otherEmail);

    // Answers the route with an error body and this status until reset().
    Q_INVOKABLE void respond(const QString& method, const QString& route, int status);
    // Answers the route with a small PNG picture of one colour until reset().
    Q_INVOKABLE void respondPicture(const QString& method, const QString& route, const QString& color);
    // Delays the route's answers; a negative delay never answers.
    Q_INVOKABLE void delay(const QString& method, const QString& route, int ms);
    // Drops every replaced answer, delay and recorded request.
    Q_INVOKABLE void reset();

    // The requests received with this method and path (query left out).
    Q_INVOKABLE int count(const QString& method, const QString& path) const;
    // Their JSON bodies, oldest first.
    Q_INVOKABLE QVariantList bodies(const QString& method, const QString& path) const;
    // Every request target (path and query) received with this method.
    Q_INVOKABLE QStringList targets(const QString& method) const;

private:
    FakeService* service;
};

// Stands in for the system's web browser: QDesktopServices hands it every
// http and https URL the client opens, and it keeps them.
class BrowserDouble : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList opened READ opened NOTIFY openedChanged)

public:
    explicit BrowserDouble(QObject* parent = nullptr);
    ~BrowserDouble() override;

    QStringList opened() const { return urls; }
    Q_INVOKABLE void clear();

public Q_SLOTS:
    void open(const QUrl& url);

Q_SIGNALS:
    void openedChanged();

private:
    QStringList urls;
};
