// The monitor's main window: a frameless 900 x 600 window with a menu column,
// five panels, a scrolling notice line and the tray icon. Closing or
// minimising hides it into the tray; the tray's "退出" ends the program.
// Where the desktop has no tray, minimising minimises and × ends the program.
#pragma once

#include <QMainWindow>
#include <QSystemTrayIcon>

class FormBusiness;
class FormCert;
class FormCheck;
class FormCustomer;
class FormEnvelop;
class QAction;
class QButtonGroup;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

class TIRVOMonitor : public QMainWindow
{
    Q_OBJECT
public:
    explicit TIRVOMonitor(QWidget* parent = nullptr);
    ~TIRVOMonitor() override;

    QString GetAppVersion();
    QString slotGetNotice();
    void setAreaMovable(const QRect& rect);

    FormCert* certPanel() const { return m_pFormCert; }

signals:
    // The program is to end (main connects it to the application's quit).
    void ExitProgram();

public slots:
    void slotBtnMain();
    void slotMainMin(bool checked = false);
    void slotMainClose();
    void slotMinSysTray();
    void slotActivatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void slotShowMainAction();
    void slotExitAppAction();
    void slotKeyInsertMinTray(bool bIsInsert);
    void slotMessageReceived(const QString& message);
    void slotscrollActive();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    void StartCertShow();
    void StartNotice();
    void HidePanels();
    void HideToTray();
    void ShowPanel(QWidget* panel);

    QLabel* labelVersion = nullptr;
    QLabel* labelHelpLine = nullptr;
    QLabel* labelNotice = nullptr;
    QPushButton* btnMainMin = nullptr;
    QPushButton* btnMainClose = nullptr;
    QList<QPushButton*> m_featureButtons;
    QButtonGroup* m_pButtonGroup = nullptr;

    FormCert* m_pFormCert = nullptr;
    FormCheck* m_pFormCheck = nullptr;
    FormBusiness* m_pFormBusiness = nullptr;
    FormEnvelop* m_pFormEnvelop = nullptr;
    FormCustomer* m_pFormCustomer = nullptr;

    QTimer* m_pNoticeTimer = nullptr;
    QSystemTrayIcon* m_pTrayIcon = nullptr;
    QMenu* m_pTrayMenu = nullptr;
    QAction* m_pShowAction = nullptr;
    QAction* m_pExitAction = nullptr;

    QRect m_areaMovable;
    QPoint m_ptPress;
    bool m_bPressed = false;

    QString m_strNotice;
    QString m_strShown;
    int m_nNoticeWidth = 0;
    int m_nShownWidth = 0;
    int m_nIndex = 0;
    int m_nBlankPairs = 0;
};
