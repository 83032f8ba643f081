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
    QStringList links;
    for (const Item& item : items) {
        const char* verdict = item.verdict == VALID ? "有效" : item.verdict == INVALID ? "无效" : "验证中";
        links << QString::fromUtf8("<a href=\"%1\">签名 %2：%3</a>")
                     .arg(item.signId)
                     .arg(item.name.toHtmlEscaped(), QString::fromUtf8(verdict));
    }
    setText(QString::fromUtf8("本文档有 %1 个签名没有显示印章：").arg(items.size()) + links.join(QString::fromUtf8("；")));
}
