#pragma once

#include <QStringList>

#include "VerifyWindowBase.h"

class VerifyResult;

// Modal, frameless dialog with one OFD signature's verification. Valid
// means the signature value verified and every signed file kept its digest;
// a valid one that leaves out files the document loads says so and names them.
class VRWindow : public VerifyWindowBase
{
    Q_OBJECT

public:
    // Reads the result now (the caller holds the results lock); not owned.
    explicit VRWindow(VerifyResult* result);
    // The verdict's line for a valid value whose signature leaves out files
    // the document loads.
    static QString UncoveredText(const QStringList& files);

private:
    VerifyResult* m_pResult;
};
