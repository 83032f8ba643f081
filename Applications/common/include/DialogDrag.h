#pragma once

#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

// Moves a frameless window while the left button drags it; the window's mouse
// handlers forward their events here.
class DialogDrag {
public:
    void Press(QMouseEvent* event)
    {
        if (event->button() == Qt::LeftButton) {
            m_bDragging = true;
            m_pressPoint = event->localPos().toPoint();
        }
    }
    void Move(QWidget* window, QMouseEvent* event) const
    {
        if (m_bDragging)
            window->move(event->globalPos() - m_pressPoint);
    }
    void Release() { m_bDragging = false; }

private:
    bool m_bDragging = false;
    QPoint m_pressPoint;
};
