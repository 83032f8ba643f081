// A document body's signature list ("Signatures.xml").
#pragma once

#include <QPair>
#include <QString>
#include <QVector>

#include "SignatureTypes.h"

class Signatures_Signature {
public:
    // The entry's own number, never shared with another entry of the list:
    // the ID as written when it is a plain decimal number not taken before,
    // else a free number above the largest. Every call that takes a
    // signature ID means this number.
    int ID = 0;
    QString IDText;  // the "ID" attribute as written
    QString Type;
    QString BaseLoc;
    QString BaseLocPath;
};

class Signatures {
public:
    Signatures() = default;
    ~Signatures();
    OFD_NO_COPY(Signatures);

    int MaxSignId = 0;
    // Both owned; the Signature is null when its file did not load.
    QVector<QPair<Signatures_Signature*, Signature*>> Entries;
};
