// Entries of a document's custom tag list.
#pragma once

#include <QString>

class CustomTag {
public:
    QString TypeID;
    QString SchemaLoc;
    QString SchemaLocPath;
    QString FileLoc;
    QString FileLocPath;
};
