// One running copy per user and identifier: the first copy holds a lock
// file and listens on a local socket; a later copy finds the lock taken and
// can send a text to the first. The lock lives in the folder given (the
// data the copies must not share), so that copies started with different
// runtime or temporary folders still find each other.
#pragma once

#include <QApplication>
#include <QPointer>

class QLocalServer;
class QLockFile;
class QWidget;

class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    // lockFolder empty: the user's runtime folder, else the temporary one.
    SingleApplication(const QString& id, const QString& lockFolder, int& argc, char** argv);
    ~SingleApplication() override;

    // True when another copy with the same identifier holds the lock.
    bool isRunning() const { return m_bRunning; }
    // Sends message to the running copy; false when it did not take it
    // within timeout milliseconds (or this is the running copy).
    bool sendMessage(const QString& message, int timeout);
    // On every message the window is un-minimised, raised and activated.
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);

signals:
    void messageReceived(const QString& message);

private slots:
    void onNewConnection();
    void activateWindow();

private:
    QString m_strSocketName;
    bool m_bRunning = false;
    QLockFile* m_pLock = nullptr;
    QLocalServer* m_pServer = nullptr;
    QPointer<QWidget> m_pWindow;
    bool m_bActivate = false;
};
