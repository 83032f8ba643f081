// Entries of a document's attachment list.
#pragma once

#include <QString>

// Plain values that own nothing; an entry whose fields are left unset is visible, with usage
// "none".
class CT_Attachment {
public:
    QString FileLoc;
    QString FileLocPath;
    int ID = 0;
    QString Name;
    QString Format;
    QString CreationDate;
    QString ModDate;
    double Size = 0;
    bool Visible = true;
    QString Usage = QStringLiteral("none");
};
