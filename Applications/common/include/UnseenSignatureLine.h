// The status line of the signatures an open document holds: how many, each
// one's verdict once known, whether it shows no seal, and a link to each
// one's result window. Hidden when there are none. Each program finds its own.
#pragma once

#include <QLabel>
#include <QString>
#include <QVector>

class UnseenSignatureLine : public QLabel {
    Q_OBJECT

public:
    // UNCOVERED: the value verifies, but the document loads content the
    // signature does not cover. UNVERIFIED: the check could not run (a
    // form or algorithm it cannot check); nothing says the document changed.
    enum Verdict { CHECKING = -1, INVALID = 0, VALID = 1, UNCOVERED = 2, UNVERIFIED = 3 };
    struct Item {
        int signId;
        QString name;  // as the document names the signature
        int verdict;
        bool drawn = false;  // a seal of it is on a page
    };

    explicit UnseenSignatureLine(QWidget* parent = nullptr);

    void SetItems(const QVector<Item>& items);
    const QVector<Item>& Items() const { return m_items; }

signals:
    void ResultRequested(int signId);

private:
    QVector<Item> m_items;
};
