// Modal dialog in which the user picks the signing certificate (and with it
// the key), enters the PIN, picks a seal of that key and the sign type with
// its pages. On OK it logs in to the key (unless the key has an open session
// and the PIN was not retyped), detaches the chosen seal and leaves the
// results in the public fields; the caller reads them after exec() == 1 and
// then owns m_pSeal (free it with TIRVO_CRYPTO::KXFreeSealInfo).
#pragma once

#include <QDialog>
#include <QString>

#include "tirvo_crypto.h"
#include "DialogDrag.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QWidget;

class DlgKeySeal : public QDialog {
    Q_OBJECT
public:
    // keyBox: the caller's key box, enumerated before; not owned.
    explicit DlgKeySeal(void* keyBox);
    ~DlgKeySeal() override;

    // Page count of the open document, used to clamp the pages.
    void SetMaxPage(unsigned int pages);
    // Presets type and pages (and the slice count for type 4).
    void SetSealParam(unsigned int type, unsigned int first, unsigned int last, unsigned int cross);

    bool m_bKeepPin;
    TIRVO_CRYPTO::IKeyObject* m_pKey;   // logged in after OK; owned by the key box
    TIRVO_CRYPTO::IKXSealInfo* m_pSeal; // detached after OK; owned by the caller then
    int m_nSignType;                    // 1 single page, 2 page range, 4 cross-page
    int m_nPageFrom;                    // 1-based
    unsigned int m_nPageTo;             // 1-based
    unsigned int m_nCrossCount;         // 6..12
    unsigned int m_nMaxPage;

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private slots:
    void OnPswTextChanged(const QString& text);
    void OnPswTextEdited(const QString& text);
    void OnKeepPinChanged(int state);
    void OnCertSelect(int index);
    void OnButtonClicked(int id);
    void okBtn_press();
    void closeBtn_press();

private:
    void InitUI();
    void InitParamUI();
    void InitCertList();
    void AppendCert(const char* name, TIRVO_CRYPTO::IKeyObject* key);
    void ClearThumb();
    void LoadSealsFromKey(TIRVO_CRYPTO::IKeyObject* key);
    void UpdateSignParamUI();
    void ShowErrorMsg(const QString& text);
    bool LoginKey(TIRVO_CRYPTO::IKeyObject* key);
    // Shows text; logs out a login this confirmation made unless the user keeps logins.
    void RefuseAfterLogin(bool loggedInHere, const QString& text);
    void ReadSignType();

    QListWidget* m_pSealList;
    QComboBox* m_pCertList;
    QLineEdit* m_pPinEdit;
    QCheckBox* m_pKeepPinBox;
    QLineEdit* m_pPageFromEdit;
    QLineEdit* m_pPageToEdit;
    QLineEdit* m_pCrossEdit;
    QWidget* m_pPageGroup;
    QWidget* m_pCrossGroup;
    QRadioButton* m_pSingleRadio;
    QRadioButton* m_pMultiRadio;
    QRadioButton* m_pCrossRadio;
    QButtonGroup* m_pTypeGroup;
    QLabel* m_pErrorLabel;

    DialogDrag m_drag;
    bool m_bPinEdited;
    void* m_pKeyBox;
    void* m_pSeals;
    int m_nFillTimer;
};
