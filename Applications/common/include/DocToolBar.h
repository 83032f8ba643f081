#pragma once

#include <QToolBar>
#include <QToolButton>
#include <QLineEdit>

// The tool bar of the document programs: open and save, the page buttons
// around the page field, zoom in and out, sign; and when each is enabled.
class DocToolBar : public QToolBar
{
public:
    // Builds the bar into the window, connected to the window's slots of the
    // same names in both programs (the window befriends this class).
    template <class Window>
    static DocToolBar* AddTo(Window* window)
    {
        DocToolBar* bar = new DocToolBar(window);
        window->addToolBar(bar);
        connect(bar->m_pOpen, &QToolButton::clicked, window, &Window::OnOpenFile);
        connect(bar->m_pSave, &QToolButton::clicked, window, &Window::OnSaveFile);
        connect(bar->m_pFirst, &QToolButton::clicked, window, &Window::OnFirstPage);
        connect(bar->m_pPrev, &QToolButton::clicked, window, &Window::OnPrePage);
        connect(bar->m_pPageEdit, &QLineEdit::returnPressed, window, &Window::OnEditPageEnter);
        connect(bar->m_pNext, &QToolButton::clicked, window, &Window::OnNextPage);
        connect(bar->m_pLast, &QToolButton::clicked, window, &Window::OnLastPage);
        connect(bar->m_pZoomIn, &QToolButton::clicked, window, &Window::OnZoomIn);
        connect(bar->m_pZoomOut, &QToolButton::clicked, window, &Window::OnZoomOut);
        connect(bar->m_pSign, &QToolButton::clicked, window, &Window::OnSignDoc);
        return bar;
    }

    // Save, zoom, sign and the page field follow whether a document is open.
    void SetDocumentEnabled(bool on);
    // No document: only open works and the page field is empty.
    void Clear();
    // "page/count" in the field; first and previous while there are pages
    // before, next and last while there are pages after.
    void ShowPage(int index, int count);
    // The page typed into the field ("3" or "3/10" give index 2); -1 when
    // the field holds no number.
    int TypedPage() const;
    QToolButton* SignButton() const { return m_pSign; }

private:
    explicit DocToolBar(QWidget* parent);
    QToolButton* AddButton(const char* icon, const char* text);

    QToolButton* m_pOpen;
    QToolButton* m_pSave;
    QToolButton* m_pFirst;
    QToolButton* m_pPrev;
    QLineEdit* m_pPageEdit;
    QToolButton* m_pNext;
    QToolButton* m_pLast;
    QToolButton* m_pZoomIn;
    QToolButton* m_pZoomOut;
    QToolButton* m_pSign;
};
