#pragma once

#include "VerifyWindowBase.h"

class VerifyResult;

// Modal, frameless dialog that shows one signature's verification: valid or
// not, the signer's certificate, the signing time and the time stamp.
class VRWindow : public VerifyWindowBase
{
    Q_OBJECT

public:
    // Builds the whole dialog from the result's state now; result is not
    // owned and must outlive the dialog.
    explicit VRWindow(VerifyResult* result);

private:
    void InitStatus();

    VerifyResult* m_pResult = nullptr;
};
