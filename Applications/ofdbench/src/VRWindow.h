#pragma once

#include "VerifyWindowBase.h"

class VerifyResult;

// Modal, frameless dialog with one OFD signature's verification. Valid
// means the signature value verified and every signed file kept its digest.
class VRWindow : public VerifyWindowBase
{
    Q_OBJECT

public:
    // Reads the result now (the caller holds the results lock); not owned.
    explicit VRWindow(VerifyResult* result);

private:
    VerifyResult* m_pResult;
};
