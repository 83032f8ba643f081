// Environment check: driver and run-time files, the newest version from the
// authority's update service, and the service state (not supported).
#pragma once

#include <QWidget>

class QPushButton;
class QTextEdit;

class FormCheck : public QWidget
{
    Q_OBJECT
public:
    explicit FormCheck(QWidget* parent = nullptr);

    QString m_strUpdateUrl;
    // Pause between the checks; the tests shorten it.
    int m_nPauseMs = 1000;

public slots:
    void slotInitShow();
    void slotCheckSystem();
    void slotRepairDrivLib();
    void slotRepairRunLib();
    void slotUpdateVersion();
    int slotDevDrivLibCheck();
    int slotProgRunLibCheck();
    int slotSerRunStatCheck();
    int slotAppVersionCheck(bool& bIsUpdate);

private:
    void Pause();
    int ShowFileCheck(bool drivers);

    QPushButton* btnSystemCheck = nullptr;
    QTextEdit* edtDevDrivLib = nullptr;
    QTextEdit* edtProgRunLib = nullptr;
    QTextEdit* edtAppVersion = nullptr;
    QTextEdit* edtSerRunStat = nullptr;
    QPushButton* btnRepairDevDrivLib = nullptr;
    QPushButton* btnRepairProgRunLib = nullptr;
    QPushButton* btnRepairAppVersion = nullptr;
};
