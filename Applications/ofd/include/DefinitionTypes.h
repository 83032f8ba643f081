// Basic OFD types shared by the whole model: locations, page areas, actions
// and destinations. Lengths in millimetres.
#pragma once

#include <QRectF>
#include <QString>

// A location as written and resolved in the working folder (empty when it
// would leave the folder).
struct ST_Loc {
    QString Loc;
    QString LocPath;
};

class CT_PageArea {
public:
    QRectF PhysicalBox;
    QRectF ApplicationBox;
    QRectF ContentBox;
    QRectF BleedBox;
};

// Actions and destinations: declared for completeness; no reader makes them.
class CT_Action {
public:
    QString Event;
};

class CT_Dest {
public:
    QString Type;
    int PageID = 0;
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
    double Zoom = 0;
};

class CT_Region {
public:
    double Start = 0;
    double End = 0;
};

class URI {
public:
    QString Uri;  // the standard's URI attribute
    QString Base;
    QString Target;
};

class GotoA {
public:
    int AttachID = 0;
    bool NewWindow = true;
};

class Sound {
public:
    int ResourceID = 0;
    int Volume = 0;
    bool Repeat = false;
    bool Synchronous = false;
};

class Movie {
public:
    int ResourceID = 0;
    QString Operator;
};
