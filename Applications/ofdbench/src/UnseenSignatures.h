// The status line of the signatures an open document holds, drawn or not:
// each one's verdict once known, whether it has nothing drawn (a signature
// of type "Sign", a seal without a stamp on a page or without a picture),
// and a link to each one's result window. Hidden when there are none.
#pragma once

#include "UnseenSignatureLine.h"

class IPaginEx;

class UnseenSignatures : public UnseenSignatureLine {
    Q_OBJECT

public:
    using UnseenSignatureLine::UnseenSignatureLine;

    // Every signature of the open document, all CHECKING; decodes seal
    // pictures, so it runs on the library's thread.
    static QVector<Item> Find(IPaginEx* library);
};
