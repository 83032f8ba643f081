// Up to five shortcuts to web services, kept in the settings file; a name
// button opens the editor of its row.
#pragma once

#include <QVector>
#include <QWidget>

class FormModifyNet;
class QPushButton;

class FormBusiness : public QWidget
{
    Q_OBJECT
public:
    explicit FormBusiness(QWidget* parent = nullptr);

    bool GetBsnsList(QVector<QString>& names, QVector<QString>& urls);
    void ShowBsnsList(QVector<QString> names);
    FormModifyNet* lastDialog() const { return m_pModifyNet; }

public slots:
    void slotBsnsShow();
    void slotSelectBusns();
    void slotBsnsRefresh();

private:
    QVector<QString> m_vecNames;
    QVector<QString> m_vecUrls;
    QList<QPushButton*> m_nameButtons;
    QList<QWidget*> m_rows;
    FormModifyNet* m_pModifyNet = nullptr;
};
