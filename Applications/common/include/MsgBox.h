// Frameless message box of the desktop programs: title bar, an icon for the
// kind of message, the text, OK (and Cancel for questions); movable by
// dragging with the left button.
#pragma once

#include <QDialog>
#include <QString>

#include "DialogDrag.h"

class QLabel;
class QPushButton;

enum MSG_BOX_TYPE {
    MSG_BOX_ASK = 0,    // OK and Cancel
    MSG_BOX_PROMPT = 1,
    MSG_BOX_ALARM = 2,
    MSG_BOX_ERROR = 3,  // OK only
};

class MsgBox : public QDialog {
    Q_OBJECT
public:
    MsgBox(MSG_BOX_TYPE type, QString title, QString text);

    // Runs a message box modally; 1 for OK, 0 for Cancel, close or Escape.
    static int ShowMessage(MSG_BOX_TYPE type, QString title, QString text);
    // The question both programs ask before an unsaved document is left,
    // with the buttons 保 存 (also Return) and 不保存; Escape and the close
    // button stay with the document.
    enum SaveChoice { SAVE_FIRST, DISCARD, STAY };
    static SaveChoice AskSaveDocument();

    // Puts the direct children into a shadowed frame (not used by ShowMessage).
    void initSetShadow();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private slots:
    void okBtn_press();
    void cancleBtn_press();
    void closeBtn_press();

private:
    QPushButton* m_pOkBtn;
    QPushButton* m_pCancelBtn;
    QPushButton* m_pCloseBtn;
    QPushButton* m_pIcon;
    QLabel* m_pTitle;
    QLabel* m_pText;
    DialogDrag m_drag;
};
