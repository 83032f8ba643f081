// Edits the name and address of one business link row.
#pragma once

#include <QDialog>

class QLineEdit;

class FormModifyNet : public QDialog
{
    Q_OBJECT
public:
    explicit FormModifyNet(QWidget* parent = nullptr);

    QString m_strName;
    QString m_strUrl;
    int m_nRow = 0;

signals:
    void ModifiedNet();

public slots:
    void slotModifyNet();
    void slotCloseModifyNet();

private:
    QLineEdit* edtNetName = nullptr;
    QLineEdit* edtNetUrl = nullptr;
};
