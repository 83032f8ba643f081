// The status line of the signatures an open document holds that have
// nothing drawn (a signature of type "Sign", a seal without a stamp on a
// page or without a picture): how many, each one's verdict once known, and
// a link to each one's result window. Hidden when there are none.
#pragma once

#include <QLabel>
#include <QString>
#include <QVector>

class IPaginEx;

class UnseenSignatures : public QLabel {
    Q_OBJECT

public:
    enum Verdict { CHECKING = -1, INVALID = 0, VALID = 1 };
    struct Item {
        int signId;
        QString name;  // the ID as the list writes it
        int verdict;
    };

    explicit UnseenSignatures(QWidget* parent = nullptr);

    // The signatures of the open document that have nothing drawn, all
    // CHECKING; decodes seal pictures, so it runs on the library's thread.
    static QVector<Item> Find(IPaginEx* library);
    void SetItems(const QVector<Item>& items);
    const QVector<Item>& Items() const { return m_items; }

signals:
    void ResultRequested(int signId);

private:
    QVector<Item> m_items;
};
