#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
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
// as one line per fact on standard output. When standard input ends, the
// commands read so far run and the program ends as after "quit".
//
// Any failure prints "error TEXT" and ends the program with status 1 at once;
// the commands after it do not run. Otherwise the status is 0.
//
// Quoting: a command's words are separated by spaces; a word in double quotes
// may hold spaces ("Jonas Berg"), and within quotes \" stands for a quote and
// \\ for a backslash. A quote left open is an error. The last argument of
// name, company, picture, create, camera and delete-recording is the rest of
// the words, joined by single spaces.
//
// Commands (--help lists them too):
//   signup NAME EMAIL PASSWORD  make an account; goes on once the service has
//                           answered ("info TEXT"), without signing in
//   signin EMAIL PASSWORD   sign in; goes on once the event channel is open and
//                           the STUN server is known, and says "online"
//   invite-contact EMAIL    ask the user with that address to become a contact;
//                           goes on once the service has taken the invitation
//   accept-contact          accept the first contact invitation received (waits
//                           for one); goes on once its sender is a contact
//   recover EMAIL           ask for a password-recovery mail; goes on once
//                           the service answered ("info TEXT")
//   name TEXT               change the signed-in user's name (TEXT may have spaces)
//   company TEXT            change the signed-in user's company
//   picture FILE            upload FILE (a path or a file:// URL) as the picture
//   queue USER_ID           put the contact with that user id in the invite
//                           queue; fails when no contact has that id
//   create TITLE            start a session with the queue
//   invite USER_ID          invite the contact with that user id into the
//                           running session; fails without one
//   accept-next             accept the next invitation as soon as it arrives
//   reject-next             reject the next invitation as soon as it arrives
//   wait-participant        go on once a participant has joined
//   wait-latency            go on once every participant has a latency sample
//   wait-session-end        go on once no session is active (as after the last
//                           other participant has left)
//   sleep MS                go on after MS milliseconds
//   play SOUND              play a sound once at full volume (a file's path or a
//                           built-in "qrc:/sounds/..." name); goes on once it has
//                           been played and says "played SOUND"
//   stall-audio MS          hold the next session audio block for MS
//                           milliseconds, as a stalled audio callback would
//   record on|off           start or stop recording the session to WAV files
//                           (off also ends a video recording, waiting for its file)
//   record on video         also record the own camera and input to an MP4 file
//                           (the camera must be on); says "video-recording true"
//   share-screen on|off     share the first screen as the local video (in a
//                           session), or turn the local video off
//   camera NAME|none        select the camera of that description and turn the
//                           local camera video on, or select none and turn it off
//   video-frames            say how many frames the local video queued for
//                           sending ("self", and how many of them fell out of
//                           its full queue) and how many went to each
//                           participant's outgoing video queue so far
//   mute USER_ID|self on|off  mute a participant in the own output mix, or
//                           the own input (sent to nobody, heard by nobody)
//   gain USER_ID|self VALUE set a participant's or the own input's gain, 0 to 1.5
//   route USER_ID lr|l|r    play a participant in both output channels, the
//                           left only or the right only
//   monitor on|off          put the own input into the own output mix, or not
//                           (each of these four says "mixed WHO CONTROL VALUE")
//   test-ports              run the port test (outside a session); goes on once
//                           it has ended and says "test-ports true|false"
//   recordings              list the recordings folder: "listed-recording BYTES NAME"
//                           for each recording, then "recordings COUNT"
//   delete-recording NAME   delete the recording of that file name (NAME may
//                           have spaces); goes on once the listing lost it and
//                           says "deleted-recording NAME"; fails when none is listed
//   leave                   leave the session
//   signout                 sign out
//   quit                    end the program (leaving a running session first)
//
// Output lines:
//   ready | signed-in USER_ID (once per sign-in) | online | info TEXT | contact-request TEXT |
//   contact USER_ID | event NAME PAYLOAD | active true|false |
//   calling true|false | joined USER_ID ADDRESS AUDIO VIDEO CONTROL |
//   left USER_ID | latency USER_ID MS | played SOUND | recording true|false |
//   mixed WHO CONTROL VALUE |
//   test-ports true|false | listed-recording BYTES NAME | recordings COUNT |
//   deleted-recording NAME |
//   recorded-session PATH | recorded-solo PATH (when a recording ends) |
//   recording-failed TEXT (a recording could not start, or a file could not be
//   written and the recording ended, a video recording's too; the session
//   goes on) |
//   video-recording true|false | recorded-video PATH (when its file is closed) |
//   video true|false |
//   video-frames self COUNT MS DROPPED | video-frames USER_ID COUNT MS
//   (MS: this process's monotonic clock) |
//   video-received USER_ID WIDTHxHEIGHT FRAMES h264|jpeg |
//   error TEXT | session-failed TEXT | invitation-rejected TEXT (someone this
//   client invited declined)
// ("video-received": pictures decoded from that participant, FRAMES of them so
// far, and the coding of the last; printed for the first, at each change of size
// and for every 30th)
//
// Options: --profile DIR (required), --service URL, --stdin (read commands from
// standard input after those given as arguments), --cameras synthetic (use the
// tests' stand-in cameras "Synthetic Camera" and "Synthetic Wide Camera" instead
// of the computer's), --help (the options, the quoting rule and the commands).
class HeadlessClient : public QObject
{
    Q_OBJECT

public:
    explicit HeadlessClient(Controller* controller, QObject* parent = nullptr);

    void enqueue(const QString& command);
    void readStandardInput();

    // The words of a command line under the quoting rule; false (and why) for a
    // quote left open.
    static bool splitWords(const QString& line, QStringList* words, QString* why);
    // What --help prints after the usage line: the quoting rule and the commands.
    static QString help();

private:
    void next();
    void run(const QStringList& words);
    void done();
    void fail(const QString& text);
    // Runs then once the service has answered the call of that verb ("GET",
    // "POST", ...) to a path ending in path, after the managers' own handlers.
    void afterReply(const QByteArray& verb, const QString& path, const std::function<void(bool)>& then);
    void acceptContact();
    void print(const QString& line);
    void waitUntil(const std::function<bool()>& condition, const QString& line = QString());
    void watchParticipant(Participant* participant);
    void mix(const QString& control, const QString& who, const QString& value);

    Controller* controller;
    QQueue<QString> commands;
    bool busy = false;
    bool acceptNext = false;
    bool rejectNext = false;
    bool failed = false;
    int infoCount = 0;
    int contactRequestCount = 0;
    bool videoShown = false;
    QTextStream out;
    QSocketNotifier* input = nullptr;
    QByteArray pendingInput;
    QList<Participant*> watched;
    QString signedInId; // said once per sign-in, however often the user is refreshed
};
