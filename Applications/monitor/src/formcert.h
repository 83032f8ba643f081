// The certificate panel: plugged keys, the shown key's certificate and seal
// pictures, a summary line and the renewal status the authority reports;
// PIN change, certificate test, export and renewal actions.
#pragma once

#include <QPointer>
#include <QWidget>

#include "certrecords.h"
#include "keydata.h"

class FormCertDown;
class FormModifyPin;
class FormRemindPopup;
class FormVerifyCert;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QueryThread;

class FormCert : public QWidget
{
    Q_OBJECT
public:
    explicit FormCert(QWidget* parent = nullptr);
    ~FormCert() override;

    // Null until StartObjThread has run. The object lives on another thread, so its slots are
    // reached through queued signals.
    QueryThread* worker() const { return m_pQueryThread; }
    FormRemindPopup* remindPopup() const { return m_pRemindPopup; }
    // Null until a download is first started from the notice.
    FormCertDown* certDown() const { return m_pCertDown; }

signals:
    // After a key change either this or MinTray is emitted: this one when no key remains.
    void CloseChild();
    // Emitting this starts the query on the worker's thread.
    void StartCertOrderQueryThread();
    void MinTray(bool bIsInsert);

public slots:
    void slotKeyInsertRemove(bool bIsInsert);
    void slotKeyList();
    void slotSelectKey();
    void slotShowCertInfo();
    void slotShowSealImg();
    void slotSealSkip();
    void slotClearShowCert(bool bHide);
    void slotClearShowKey(bool bHide);
    void slotModifyUserPin();
    void slotCertTest();
    void slotExportCert();
    void slotRenewalCert();
    void slotCertValidityShow(int nCertStatus);
    void slotCertOrderQuery();
    void slotReceiveServerMsg(int nRet);
    void slotCertDownRemind();
    void slotCertDownInstall();
    void slotCertDownSuccess();

private:
    void BuildForm();
    void StartObjThread();
    void SelectKey(int index);
    static void ShowKeyOn(QPushButton* button, const KeyData& key);
    void ShowSeal();
    void CloseDialogsOfOtherKeys();
    bool KeysPresent();
    // Defined in the .cpp, so it can be instantiated just there.
    template <typename Dialog>
    void OpenChild(QPointer<Dialog>& holder);

    QLabel* labelKeyInsertRemind = nullptr;
    // A button's index equals the key's index in KeyCtrl's m_vecKeyData.
    QList<QPushButton*> m_keyButtons;
    QButtonGroup* m_pKeyGroup = nullptr;
    QLineEdit* edtCertOwner = nullptr;
    QLineEdit* edtCertSN = nullptr;
    QLineEdit* edtCertDate = nullptr;
    QLineEdit* edtCertType = nullptr;
    QLineEdit* edtCertAlgorithm = nullptr;
    QLineEdit* edtCertIssuer = nullptr;
    QLabel* labelSealImg = nullptr;
    QPushButton* btnSealSkip = nullptr;
    QLabel* labelCertOverdueRemind = nullptr;
    QList<QPushButton*> m_actionButtons;

    // A copy, kept in step with KeyCtrl's current key by slotKeyList and SelectKey.
    KeyData m_showKey;
    ResponseCertDownLoad m_response;
    // Has no parent; the destructor deletes it after the thread has stopped.
    QueryThread* m_pQueryThread = nullptr;
    QThread* m_pThread = nullptr;
    // Guarded pointers, because these dialogs are deleted on closing; the two below are reused.
    QPointer<FormModifyPin> m_pModifyPin;
    QPointer<FormVerifyCert> m_pVerifyCert;
    FormRemindPopup* m_pRemindPopup = nullptr;
    FormCertDown* m_pCertDown = nullptr;
    // Position in KeyCtrl's m_vecSealInfo, reset to 0 when seals are shown afresh.
    int m_nSealIndex = 0;
};
