#pragma once

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QStringList>
#include <QTextStream>
#include <functional>

class Controller;
class Participant;
class QSocketNotifier;

// Drives the real Controller and its managers without a view, one command at a
// time, from the command line and then from standard input; prints what happens
// as one line per fact on standard output.
//
// Commands:
//   signin EMAIL PASSWORD   sign in; goes on once the event channel is open and
//                           the STUN server is known, and says "online"
//   queue USER_ID           put a contact with that user id in the invite queue
//   create TITLE            start a session with the queue
//   accept-next             accept the next invitation as soon as it arrives
//   reject-next             reject the next invitation as soon as it arrives
//   wait-participant        go on once a participant has joined
//   wait-latency            go on once every participant has a latency sample
//   sleep MS                go on after MS milliseconds
//   play SOUND              play a sound once at full volume (a file's path or a
//                           built-in "qrc:/sounds/..." name); goes on once it has
//                           been played and says "played SOUND"
//   stall-audio MS          hold the next session audio block for MS
//                           milliseconds, as a stalled audio callback would
//   leave                   leave the session
//   signout                 sign out
//   quit                    end the program (leaving a running session first)
//
// Output lines:
//   ready | signed-in USER_ID | online | event NAME PAYLOAD | active true|false |
//   calling true|false | joined USER_ID ADDRESS AUDIO VIDEO CONTROL |
//   left USER_ID | latency USER_ID MS | played SOUND | error TEXT
class HeadlessClient : public QObject
{
    Q_OBJECT

public:
    explicit HeadlessClient(Controller* controller, QObject* parent = nullptr);

    void enqueue(const QString& command);
    void readStandardInput();

private:
    void next();
    void run(const QStringList& words);
    void done();
    void print(const QString& line);
    void waitUntil(const std::function<bool()>& condition, const QString& line = QString());
    void watchParticipant(Participant* participant);

    Controller* controller;
    QQueue<QString> commands;
    bool busy = false;
    bool acceptNext = false;
    bool rejectNext = false;
    QTextStream out;
    QSocketNotifier* input = nullptr;
    QByteArray pendingInput;
    QList<Participant*> watched;
};
