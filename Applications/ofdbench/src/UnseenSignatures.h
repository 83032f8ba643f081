// The status line of the signatures an open OFD document holds that have
// nothing drawn (a signature of type "Sign", a seal without a stamp on a
// page or without a picture).
#pragma once

#include "UnseenSignatureLine.h"

class IPaginEx;

class UnseenSignatures : public UnseenSignatureLine {
    Q_OBJECT

public:
    using UnseenSignatureLine::UnseenSignatureLine;

    // The signatures of the open document that have nothing drawn, all
    // CHECKING; decodes seal pictures, so it runs on the library's thread.
    static QVector<Item> Find(IPaginEx* library);
};
