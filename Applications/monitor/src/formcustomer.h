// The operator's contact block and three support pages.
#pragma once

#include <QWidget>

class FormCustomer : public QWidget
{
    Q_OBJECT
public:
    explicit FormCustomer(QWidget* parent = nullptr);

    static const char* const kServiceNetwork;
    static const char* const kCommonProblem;
    static const char* const kOnlineContact;

public slots:
    void slotServiceNetwork();
    void slotCommonProblem();
    void slotOnlineContact();
};
