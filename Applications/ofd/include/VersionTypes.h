// Document versions: declared for completeness; no reader makes them.
#pragma once

#include <QString>

class Version {
public:
    int ID = 0;
    int Index = 0;
    bool Current = false;
    QString BaseLoc;
    QString BaseLocPath;
};

class VersionTypes {
};
