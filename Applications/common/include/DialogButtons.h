#pragma once

#include <QPushButton>

// For a button Return must never press (a close button, a picture shown as a
// flat button): it takes no focus and is never the default button.
inline void KeepOffReturn(QPushButton* button)
{
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setDefault(false);
}
