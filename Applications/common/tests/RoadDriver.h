#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QElapsedTimer>
#include <QTimer>

#include <deque>
#include <functional>

class QWidget;

// Answers the modal dialogs and pop-up menus a program opens, as a user
// would: every few milliseconds it looks at the active modal widget or
// pop-up and hands it to the next expected answer. A message box that no
// answer expects is recorded and confirmed, so a test never hangs on it.
class RoadDriver : public QObject
{

public:
    // Returns true once it has answered, false to be asked again; the
    // widget is the active modal widget or pop-up, null when there is none.
    using Answer = std::function<bool(QWidget*)>;

    RoadDriver();

    void Expect(const QString& what, Answer answer);
    // Runs the event loop until every expected answer was given or the
    // time is up; false on time out (the pending answers are then dropped).
    bool WaitAnswered(int ms = 120000);
    bool Pending() const { return !m_answers.empty(); }
    // Texts of message boxes no answer expected; cleared by the call.
    QStringList TakeUnexpected();

    // Answers for the program's dialogs.
    static Answer ChooseFile(const QString& path);
    static Answer ConfirmMessage(QString* text);
    // Chooses the first seal, types the PIN and, unless `typeRadio` is the
    // single-page choice, the sign type with its 1-based pages and slices.
    static Answer SignWithKey(const QString& pin, const QString& typeRadio = "singleRadio", int from = 0, int to = 0,
                              int cross = 0);
    static Answer ChooseMenuAction(const QString& text);
    // Confirms Qt's own question box (replace an existing file); its text
    // goes to text when given.
    static Answer ConfirmQuestion(QString* text = nullptr);

private:
    void Poll();

    struct Expected
    {
        QString what;
        Answer answer;
    };
    static constexpr qint64 kPatienceMs = 120000;  // a loaded machine opens dialogs slowly

    std::deque<Expected> m_answers;
    QElapsedTimer m_since;
    QStringList m_unexpected;
    QTimer m_timer;
};
