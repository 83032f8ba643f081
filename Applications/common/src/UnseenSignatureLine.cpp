/*
 * A label that lists a document's signatures as links, each with its verdict, and emits
 * ResultRequested with the signature's id when one is activated. It stays hidden while the list is
 * empty.
 */
#include "UnseenSignatureLine.h"

#include <QStringList>

UnseenSignatureLine::UnseenSignatureLine(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(this, &QLabel::linkActivated, this, [this](const QString& link) {
        bool ok = false;
        const int id = link.toInt(&ok);
        if (ok)
            emit ResultRequested(id);
    });
    hide();
}

void UnseenSignatureLine::SetItems(const QVector<Item>& items)
{
    m_items = items;
    setVisible(!items.isEmpty());
    bool anyDrawn = false;
    // Must be known before any link is built: the note about a missing seal is added only when
    // some other signature is drawn. If none is, the heading says so once for all.
    for (const Item& item : items)
        anyDrawn = anyDrawn || item.drawn;
    QStringList links;
    for (const Item& item : items) {
        const char* verdict = item.verdict == VALID       ? "有效"
                              : item.verdict == INVALID   ? "无效"
                              : item.verdict == UNCOVERED ? "有效，但不覆盖全部内容"
                              : item.verdict == UNVERIFIED ? "未验证"
                                                          : "验证中";
        const char* unseen = anyDrawn && !item.drawn ? "（没有显示印章）" : "";
        // The name is escaped because the label shows rich text. It goes in together with the
        // verdict in one arg call, so a "%3" inside a name is not replaced.
        links << QString::fromUtf8("<a href=\"%1\">签名 %2：%3%4</a>")
                     .arg(item.signId)
                     .arg(item.name.toHtmlEscaped(), QString::fromUtf8(verdict), QString::fromUtf8(unseen));
    }
    const char* head = anyDrawn ? "本文档有 %1 个签名：" : "本文档有 %1 个签名没有显示印章：";
    setText(QString::fromUtf8(head).arg(items.size()) + links.join(QString::fromUtf8("；")));
}
