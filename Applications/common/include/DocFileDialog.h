// The open and save dialogs of the desktop programs: Qt's file dialog with
// the size column wide enough for its text, and a name typed with double
// quotes refused with a message (the dialog would read them as quoting
// several names and take another file than the one typed).
#pragma once

#include <QFileDialog>
#include <QString>

class DocFileDialog : public QFileDialog {
    Q_OBJECT

public:
    // The chosen file, empty when the user cancelled.
    static QString OpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
    static QString SaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);

    // Why a typed name is refused (a save name with double quotes); empty
    // when it is not. One whole name in quotes is taken without them when
    // opening.
    static QString QuoteRefusal(const QString& typed, bool opening, QString* unquoted);

protected:
    void accept() override;

private:
    DocFileDialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter, bool opening);
    QString Run();

    bool m_bOpening;
};
