#pragma once

namespace certvalidity {

enum class Operation {
    General, // tirvoWSCertificateValidateString
    Sm2,     // tirvoWSCertValidateSM2
};

// The service operation for a DER certificate: SM2 when the certificate's
// key algorithm is SM2, the general one for everything else.
Operation ChooseOperation(const unsigned char* der, unsigned int len);

} // namespace certvalidity
