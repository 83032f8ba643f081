// Document extensions: declared for completeness; no reader makes them.
#pragma once

#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

class CT_Extension {
public:
    enum TYPE { Property = 0, Data = 1, ExtendData = 2 };
    // What the pointer of a content entry holds, by kind.
    struct PropertyData { QString Name, Type, Value; };  // kind 0
    struct VariantData { QVariant Value; };              // kind 1
    struct LocData { QString Loc, LocPath; };            // kind 2

    CT_Extension() = default;
    ~CT_Extension();
    CT_Extension(const CT_Extension&) = delete;
    CT_Extension& operator=(const CT_Extension&) = delete;

    QVector<QPair<TYPE, void*>> Contents;
    QString AppName;
    QString Company;
    QString AppVersion;
    QString Date;
};
