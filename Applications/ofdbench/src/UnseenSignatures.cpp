#include "UnseenSignatures.h"

#include "PaginEx.h"

#include <QSet>

UnseenSignatures::UnseenSignatures(QWidget* parent)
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

QVector<UnseenSignatures::Item> UnseenSignatures::Find(IPaginEx* library)
{
    QVector<Item> items;
    OFD* model = library ? library->GetOFD() : nullptr;
    const DocBody* body = model && !model->DocBodies.isEmpty() ? model->DocBodies[0] : nullptr;
    if (!body || !body->Signatures)
        return items;
    QSet<int> pages;
    if (body->Document)
        for (const CT_Page* page : body->Document->Pages)
            if (page)
                pages.insert(page->ID);
    for (const auto& entry : body->Signatures->Entries) {
        bool placed = false;
        if (entry.second && entry.second->SignedInfo)
            for (const StampAnnot* stamp : entry.second->SignedInfo->StampAnnots)
                placed = placed || (stamp && pages.contains(stamp->PageRef) && !stamp->Boundary.isEmpty());
        // A seal is drawn only with a picture; a value of type "Sign" has none.
        const bool drawn = placed && library->ParserESeal(entry.first->ID);
        const QString name = entry.first->IDText.isEmpty() ? QString::number(entry.first->ID) : entry.first->IDText;
        items.append({entry.first->ID, name, CHECKING, drawn});
    }
    return items;
}

void UnseenSignatures::SetItems(const QVector<Item>& items)
{
    m_items = items;
    setVisible(!items.isEmpty());
    QStringList links;
    for (const Item& item : items) {
        const char* verdict = item.verdict == VALID       ? "有效"
                              : item.verdict == INVALID   ? "无效"
                              : item.verdict == UNCOVERED ? "有效，但不覆盖全部内容"
                                                          : "验证中";
        links << QString::fromUtf8("<a href=\"%1\">签名 %2：%3%4</a>")
                     .arg(item.signId)
                     .arg(item.name.toHtmlEscaped(), QString::fromUtf8(verdict),
                          QString::fromUtf8(item.drawn ? "" : "（没有显示印章）"));
    }
    setText(QString::fromUtf8("本文档有 %1 个签名：").arg(items.size()) + links.join(QString::fromUtf8("；")));
}
