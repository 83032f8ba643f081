// The status line of the signatures an open document holds, drawn or not:
// each one's verdict once known, whether it has nothing drawn (a signature
// of type "Sign", a seal without a stamp on a page or without a picture),
// and a link to each one's result window. Hidden when there are none.
#pragma once

#include <QLabel>
#include <QString>
#include <QVector>

class IPaginEx;

class UnseenSignatures : public QLabel {
    Q_OBJECT

public:
    enum Verdict { CHECKING = -1, INVALID = 0, VALID = 1, UNCOVERED = 2 };
    struct Item {
        int signId;
        QString name;  // the ID as the list writes it
        int verdict;
        bool drawn;  // a seal of it is on a page
    };

    explicit UnseenSignatures(QWidget* parent = nullptr);

    // Every signature of the open document, all CHECKING; decodes seal
    // pictures, so it runs on the library's thread.
    static QVector<Item> Find(IPaginEx* library);
    void SetItems(const QVector<Item>& items);
    const QVector<Item>& Items() const { return m_items; }

signals:
    void ResultRequested(int signId);

private:
    QVector<Item> m_items;
};
