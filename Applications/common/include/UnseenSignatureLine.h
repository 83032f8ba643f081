// The status line of the signatures an open document holds that show no
// seal: how many, each one's verdict once known, and a link to each one's
// result window. Hidden when there are none. Each program finds its own.
#pragma once

#include <QLabel>
#include <QString>
#include <QVector>

class UnseenSignatureLine : public QLabel {
    Q_OBJECT

public:
    enum Verdict { CHECKING = -1, INVALID = 0, VALID = 1 };
    struct Item {
        int signId;
        QString name;  // as the document names the signature
        int verdict;
    };

    explicit UnseenSignatureLine(QWidget* parent = nullptr);

    void SetItems(const QVector<Item>& items);
    const QVector<Item>& Items() const { return m_items; }

signals:
    void ResultRequested(int signId);

private:
    QVector<Item> m_items;
};
