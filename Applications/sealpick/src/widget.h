// The key-and-seal selection dialog: reads the request from the exchange
// segment, lets the user choose key, seal, PIN and page options, writes the
// answer into the same segment (see KeySealExchange.h) and closes.
#pragma once

#include <QJsonObject>
#include <QPoint>
#include <QSharedMemory>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(const QString& key, QWidget* parent = nullptr);
    ~Widget() override;

    // Reads the request and builds the form; false when the request cannot
    // be read (no segment, a segment not made by this user or not at mode
    // 0600, no ended text, not JSON).
    bool Init();

    // Shown in the PIN field of a key that is already logged in while the
    // keep-login box is ticked; never used as a PIN.
    static const char* const kLoggedInPlaceholder;

public slots:
    void OnCertSelect(int index);
    void OnButtonClicked(int id);
    void OnOK();
    void OnClose();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool LoadParam();
    void InitUI();
    void InitUI1();
    void BuildCommon(int optionsTop, int messageTop, int okTop);
    void InitCertList();
    void UpdateSignParamUI();
    void ClearThumb();
    void ShowErrorMsg(const QString& text);
    void WriteAnswer(QJsonObject& answer);

    QSharedMemory m_shm;
    QListWidget* m_pSealList = nullptr;
    QComboBox* m_pCertCombo = nullptr;
    QLineEdit* m_pPinEdit = nullptr;
    QCheckBox* m_pKeepLogin = nullptr;
    QLineEdit* m_pFromEdit = nullptr;
    QLineEdit* m_pToEdit = nullptr;
    QLineEdit* m_pCrossEdit = nullptr;
    QWidget* m_pPageRange = nullptr;
    QWidget* m_pCrossGroup = nullptr;
    QRadioButton* m_pSingle = nullptr;
    QRadioButton* m_pMulti = nullptr;
    QRadioButton* m_pCross = nullptr;
    QButtonGroup* m_pTypeGroup = nullptr;
    QLabel* m_pMessage = nullptr;
    bool m_bDragging = false;
    QPoint m_ptPress;
    bool m_bKeepLogin = true;
    QJsonObject m_param;
    int m_nPageCount = 0;
    bool m_bAnswered = false;
};
