/*
 * Builds the tool bar of a document window and switches its controls on and off as a document
 * comes and goes. SetDocumentEnabled covers saving, zooming, signing and the page field, but the
 * four page-turning buttons are enabled only by ShowPage, so a freshly opened document needs both
 * calls. Clear undoes both. Page indexes are zero-based in the code and one-based in the field.
 */
#include "DocToolBar.h"

#include <QIcon>

DocToolBar::DocToolBar(QWidget* parent)
    : QToolBar(QStringLiteral("toolBar"), parent)
{
    m_pOpen = AddButton(":/images/open_file.png", "打 开");
    m_pSave = AddButton(":/images/save.png", "保 存");
    addSeparator();
    m_pFirst = AddButton(":/images/firstpage.png", "首 页");
    m_pPrev = AddButton(":/images/previous.png", "上一页");
    m_pPageEdit = new QLineEdit(this);
    m_pPageEdit->setFixedSize(80, 30);
    m_pPageEdit->setAlignment(Qt::AlignCenter);
    addWidget(m_pPageEdit);
    m_pNext = AddButton(":/images/next.png", "下一页");
    m_pLast = AddButton(":/images/lastpage.png", "尾 页");
    addSeparator();
    m_pZoomIn = AddButton(":/images/zoom-in-o.png", "放 大");
    m_pZoomOut = AddButton(":/images/zoom-out-o.png", "缩 小");
    addSeparator();
    m_pSign = AddButton(":/images/sign.png", "签 章");
    // Stays last, as it touches widgets created above; the open button is left enabled.
    Clear();
}

QToolButton* DocToolBar::AddButton(const char* icon, const char* text)
{
    QToolButton* button = new QToolButton(this);
    button->setIcon(QIcon(icon));
    button->setText(QString::fromUtf8(text));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addWidget(button);
    return button;
}

void DocToolBar::SetDocumentEnabled(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_pSave, m_pZoomIn, m_pZoomOut, m_pSign, m_pPageEdit})
        w->setEnabled(on);
}

void DocToolBar::Clear()
{
    SetDocumentEnabled(false);
    m_pPageEdit->clear();
    for (QWidget* w : {m_pFirst, m_pPrev, m_pNext, m_pLast})
        w->setEnabled(false);
}

void DocToolBar::ShowPage(int index, int count)
{
    m_pPageEdit->setText(QString("%1/%2").arg(index + 1).arg(count));
    m_pFirst->setEnabled(index != 0);
    m_pPrev->setEnabled(index != 0);
    m_pNext->setEnabled(index < count - 1);
    m_pLast->setEnabled(index < count - 1);
}

// "3/12" gives 2 and "7" gives 6. Text that is no number gives -1, as does "0"; the page count is
// not consulted, so the upper limit is the caller's to check.
int DocToolBar::TypedPage() const
{
    bool ok = false;
    const int page = m_pPageEdit->text().section('/', 0, 0).trimmed().toInt(&ok);
    return ok ? page - 1 : -1;
}
