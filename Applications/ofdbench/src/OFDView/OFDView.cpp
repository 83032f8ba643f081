/*
 * Wraps one OFDGraphicsView per open document, replaced as a whole by Open and removed by Close.
 * Calls are passed on while a view exists and ignored otherwise. The zoom factor kept here mirrors
 * the view's scale, so both must change together.
 */
#include "OFDView.h"

#include "OFDGraphicsView.h"

#include <QResizeEvent>

OFDView::OFDView(QWidget* parent)
    : QWidget(parent)
{
}

OFDView::~OFDView()
{
    Close();
}

void OFDView::Open(IPaginEx* library)
{
    Close();
    m_pView = new OFDGraphicsView(this);
    connect(m_pView, &OFDGraphicsView::SealSelected, this, &OFDView::SealSelected);
    connect(m_pView, &OFDGraphicsView::PageClick, this, &OFDView::PageClick);
    connect(m_pView, &OFDGraphicsView::PageNOChanged, this, &OFDView::PageNOChanged);
    // The size has to be set before Open, which centres the pages on the width.
    m_pView->resize(width(), height());
    m_pView->Open(library);
    m_pView->show();
}

void OFDView::Close()
{
    delete m_pView;
    m_pView = nullptr;
    // A new view starts unscaled.
    m_dZoom = 1.0;
}

void OFDView::ZoomIn()
{
    // The limit is tested before the step: 1.25^8 is about 5.96, so one more step to 7.45 is
    // allowed and then no further.
    if (m_dZoom > 6.0 || !m_pView)
        return;
    m_dZoom *= 1.25;
    m_pView->Zoom(1.25);
}

void OFDView::ZooOut()
{
    // Likewise 0.8^7 is about 0.21, so the last step ends near 0.17.
    if (m_dZoom < 0.2 || !m_pView)
        return;
    m_dZoom *= 0.8;
    m_pView->Zoom(0.8);
}

void OFDView::LoadLastSignature()
{
    if (m_pView)
        m_pView->LoadLastSignature();
}

void OFDView::SetSealMarks(const QHash<int, int>& marks)
{
    if (m_pView)
        m_pView->SetSealMarks(marks);
}

void OFDView::NextPage()
{
    if (m_pView)
        m_pView->NextPage();
}

void OFDView::PrePage()
{
    if (m_pView)
        m_pView->PrePage();
}

void OFDView::ShowPage(int index)
{
    if (m_pView)
        m_pView->ShowPage(index);
}

void OFDView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_pView)
        m_pView->resize(event->size());
}
