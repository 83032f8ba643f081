// A document body's signature list ("Signatures.xml").
#pragma once

#include <QPair>
#include <QString>
#include <QVector>

#include "SignatureTypes.h"

class Signatures_Signature {
public:
    int ID = 0;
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
