/*
 * Plays the account part of a REST service from memory. The constructor ties each path to a
 * handler; signin() checks the password and hands out a token, and the /me handlers and signout()
 * turn a request's bearer token back into an account through authenticate(). Accounts are keyed by
 * e-mail and a token maps to that e-mail, so a lookup goes from token to e-mail to account.
 */
#include "support/fakeservice/FakeAccounts.h"

#include "support/fakeservice/FakeHttpServer.h"

#include <QRandomGenerator>

namespace {
// The first part of a multipart/form-data body: its headers and its content.
bool firstPart(const FakeRequest& request, QByteArray* headers, QByteArray* content)
{
    const QByteArray type = request.header("Content-Type");
    const int at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0)
        return false;
    QByteArray boundary = type.mid(at + 9);
    // The header may quote the boundary, but the body has it without quotes: "abc" in quotes leads
    // to the delimiter --abc.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    const int start = request.body.indexOf(delimiter);
    if (start < 0)
        return false;
    // A failed search gives -1, which becomes 1 after adding 2; the test for headersStart < 2
    // below catches that.
    const int headersStart = request.body.indexOf("\r\n", start) + 2;
    const int headersEnd = request.body.indexOf("\r\n\r\n", headersStart);
    // The line break before the next delimiter belongs to the delimiter, so it is part of the
    // search and stays out of the content. A part with no delimiter after it is refused.
    const int end = request.body.indexOf("\r\n" + delimiter, headersEnd);
    if (headersStart < 2 || headersEnd < 0 || end < 0)
        return false;
    *headers = request.body.mid(headersStart, headersEnd - headersStart);
    *content = request.body.mid(headersEnd + 4, end - headersEnd - 4);
    return true;
}
} // namespace

FakeAccounts::FakeAccounts(FakeHttpServer* server, QObject* parent)
    : QObject(parent)
{
    // The handlers capture this, so the object has to live as long as the server may call them.
    server->route("POST", QStringLiteral("/auth/signup"), [this](const FakeRequest& r) { return signup(r); });
    server->route("POST", QStringLiteral("/auth/signin"), [this](const FakeRequest& r) { return signin(r); });
    server->route(
        "POST", QStringLiteral("/auth/recover"), [this](const FakeRequest& r) { return recover(r); });
    server->route(
        "POST", QStringLiteral("/auth/signout"), [this](const FakeRequest& r) { return signout(r); });
    server->route("GET", QStringLiteral("/me"), [this](const FakeRequest& r) { return me(r); });
    // The trailing slash is part of this path, unlike the one for GET.
    server->route("PATCH", QStringLiteral("/me/"), [this](const FakeRequest& r) { return updateMe(r); });
    server->route(
        "POST", QStringLiteral("/me/picture"), [this](const FakeRequest& r) { return uploadPicture(r); });
    server->route(
        "GET", QStringLiteral("/users/{id}/picture"), [this](const FakeRequest& r) { return picture(r); });
}

// Inserting under an e-mail that is already there replaces that account, and its id is gone.
// signup() refuses duplicates beforehand; a direct caller has to see to it.
QString FakeAccounts::addAccount(const QString& name, const QString& email, const QString& password)
{
    Account account;
    account.id = QString::number(nextId++);
    account.name = name;
    account.email = email;
    account.password = password;
    accounts.insert(email, account);
    return account.id;
}

// Each call adds a token and keeps the earlier ones, so an account can be signed in several times
// at once. The e-mail is not checked here; a token for an unknown one is stored but leads to no
// account.
QString FakeAccounts::issueToken(const QString& email)
{
    const QString token = QString::number(QRandomGenerator::global()->generate64(), 16)
        + QString::number(QRandomGenerator::global()->generate64(), 16);
    tokens.insert(token, email);
    return token;
}

// Null for an empty or unknown token, and for one whose e-mail has no account. The pointer leads
// into accounts, so use it before that container changes.
const FakeAccounts::Account* FakeAccounts::accountForToken(const QString& token) const
{
    if (token.isEmpty() || !tokens.contains(token))
        return nullptr;
    const auto found = accounts.constFind(tokens.value(token));
    return found == accounts.constEnd() ? nullptr : &found.value();
}

const FakeAccounts::Account* FakeAccounts::authenticate(const FakeRequest& request) const
{
    return accountForToken(request.bearerToken());
}

// Accounts are keyed by e-mail, so finding one by id means going through them.
const FakeAccounts::Account* FakeAccounts::accountById(const QString& id) const
{
    for (const Account& account : accounts) {
        if (account.id == id)
            return &account;
    }
    return nullptr;
}

// Leaves out the password and the picture, so neither reaches a client through a profile response.
QJsonObject FakeAccounts::profile(const Account& account)
{
    return {
        {"id", account.id}, {"name", account.name}, {"email", account.email}, {"company", account.company}};
}

FakeResponse FakeAccounts::signup(const FakeRequest& request)
{
    const QJsonObject body = request.json();
    const QString name = body.value("name").toString();
    const QString email = body.value("email").toString();
    const QString password = body.value("password").toString();
    // A taken e-mail gets the same 400 as a missing field, so the status alone does not tell them
    // apart.
    if (name.isEmpty() || !email.contains(QLatin1Char('@')) || password.isEmpty() || accounts.contains(email))
        return FakeResponse::error(400);
    addAccount(name, email, password);
    // No token is issued here; the client has to sign in next.
    return FakeResponse::json(201, QJsonObject{});
}

FakeResponse FakeAccounts::signin(const FakeRequest& request)
{
    const QJsonObject body = request.json();
    const QString email = body.value("email").toString();
    if (email.isEmpty() || body.value("password").toString().isEmpty())
        return FakeResponse::error(400);
    // An unknown e-mail and a wrong password both give 401, while an empty field has already given
    // 400.
    if (!accounts.contains(email) || accounts.value(email).password != body.value("password").toString())
        return FakeResponse::error(401);
    return FakeResponse::json(200, QJsonObject{{"access", issueToken(email)}});
}

FakeResponse FakeAccounts::recover(const FakeRequest& request)
{
    // A missing e-mail reads as an empty string and is looked up like any other. Nothing changes
    // on success either; the status is the whole result.
    if (!accounts.contains(request.json().value("email").toString()))
        return FakeResponse::error(404);
    return FakeResponse::json(200, QJsonObject{});
}

FakeResponse FakeAccounts::signout(const FakeRequest& request)
{
    if (!authenticate(request))
        return FakeResponse::error(401);
    // Only this request's token goes, so other sign-ins of the same account stay valid.
    tokens.remove(request.bearerToken());
    return FakeResponse::json(200, QJsonObject{});
}

FakeResponse FakeAccounts::me(const FakeRequest& request)
{
    const Account* account = authenticate(request);
    if (!account)
        return FakeResponse::error(401);
    return FakeResponse::json(200, profile(*account));
}

FakeResponse FakeAccounts::updateMe(const FakeRequest& request)
{
    const Account* found = authenticate(request);
    if (!found)
        return FakeResponse::error(401);
    // authenticate() gives read-only access, so the account is fetched again by its key for
    // writing. The key is known to exist, so the [] operator does not add an empty account.
    Account& account = accounts[found->email];
    const QJsonObject body = request.json();
    // A field that is absent keeps its value, while one that is present but empty clears it: a
    // body with only an empty company leaves the name as it was.
    if (body.contains("name"))
        account.name = body.value("name").toString();
    if (body.contains("company"))
        account.company = body.value("company").toString();
    return FakeResponse::json(200, profile(account));
}

FakeResponse FakeAccounts::uploadPicture(const FakeRequest& request)
{
    const Account* found = authenticate(request);
    if (!found)
        return FakeResponse::error(401);
    QByteArray headers;
    QByteArray content;
    // Only the first part of the body is looked at, so the picture has to come first.
    if (!firstPart(request, &headers, &content) || !headers.contains("name=\"picture\""))
        return FakeResponse::error(400);
    Account& account = accounts[found->email];
    account.picture = content;
    // Stays in force when the part names no type of its own.
    account.pictureType = "application/octet-stream";
    // Splitting at the line feed leaves a carriage return at the end of a line, which trimmed()
    // removes. The 13 is the length of "content-type:", so "Content-Type: image/png" gives
    // "image/png"; lower case is used for the comparison only.
    for (const QByteArray& line : headers.split('\n')) {
        if (line.toLower().startsWith("content-type:"))
            account.pictureType = line.mid(13).trimmed();
    }
    return FakeResponse::json(200, profile(account));
}

FakeResponse FakeAccounts::picture(const FakeRequest& request)
{
    const QString id = request.parameters.value(QStringLiteral("id"));
    for (const Account& account : qAsConst(accounts)) {
        // No token is asked for here. An unknown id and an account without a picture both end in
        // the 404 below.
        if (account.id == id && !account.picture.isEmpty())
            return {200, account.picture, account.pictureType, 0};
    }
    return FakeResponse::error(404);
}
