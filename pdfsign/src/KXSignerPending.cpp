// Operations whose behaviour is still being built: each fails with the PDF
// object library's "not implemented" error number.
#include "KXSigner.h"

using namespace PoDoFo;

// Returns the code as well as storing it, so that each stub can call it inside a single return
// expression.
unsigned int CKXSigner::NotYet() {
    m_nLastError = ePdfError_NotImplemented;
    return m_nLastError;
}

// Unlike the others here this does real work and leaves m_nLastError alone. ExitParse comes before
// Clear, so the parser is told to stop before its records are dropped.
void CKXSigner::CancelParseSignature() {
    m_signParser.ExitParse();
    m_signParser.Clear();
}

// The comma operator runs NotYet first, discards its result and returns the failure value after
// it.
int CKXSigner::SignPagingSeal(int, int, int, int, int) { return NotYet(), 0; }
int CKXSigner::SignSealBatch(int, int, int, int) { return NotYet(), 0; }
int CKXSigner::SignSealBatch(int*, int*, int*, unsigned int) { return NotYet(), 0; }
int CKXSigner::ParseSignature() { return NotYet(), 0; }
int CKXSigner::GetSignatureCount() { return NotYet(), 0; }
// The hit tests fail with -1, because 0 would name a real index or side.
int CKXSigner::HitTestSeal(int, int, int) { return NotYet(), -1; }
int CKXSigner::HitTestPageSize(int, int, int) { return NotYet(), -1; }
int CKXSigner::DeleteSignature(int) { return NotYet(), 0; }
int CKXSigner::VerifySignature(int) { return NotYet(), 0; }
// Text queries fail with null, so callers must test the pointer before using it.
const char* CKXSigner::GetSignReason(int) { return NotYet(), nullptr; }
const char* CKXSigner::GetSignLocation(int) { return NotYet(), nullptr; }
const char* CKXSigner::GetSignContact(int) { return NotYet(), nullptr; }
const char* CKXSigner::GetSignFieldName(int) { return NotYet(), nullptr; }
const char* CKXSigner::GetSignDateString(int) { return NotYet(), nullptr; }
const char* CKXSigner::GetSignExtension(int, const char*) { return NotYet(), nullptr; }
time_t CKXSigner::GetSignDate(int) { return NotYet(), 0; }
int CKXSigner::GetSignatureID(int) { return NotYet(), -1; }
// The output arrays are left unwritten, so callers must not read them after a 0.
int CKXSigner::GetSignPositions(int, int*, int*, int*, int*, int*, unsigned int) { return NotYet(), 0; }
int CKXSigner::CreateUnsignedField(int, int, int, int, int, const char*) { return NotYet(), 0; }
int CKXSigner::GetUnsignedFieldCount() { return NotYet(), 0; }
int CKXSigner::HitTestUnsignedField(int, int, int) { return NotYet(), -1; }
const char* CKXSigner::GetUnsignFieldName(int) { return NotYet(), nullptr; }
int CKXSigner::SignOnUnsignedField(int) { return NotYet(), 0; }
int CKXSigner::GetUnsignFieldPosition(int, int*, int*, int*, int*, int*) { return NotYet(), 0; }
int CKXSigner::CheckSignature(int) { return NotYet(), 0; }
int CKXSigner::SignRollback() { return NotYet(), 0; }
int CKXSigner::IsLastSignature(int) { return NotYet(), 0; }
int CKXSigner::DrawImage(int, int, int, int, int, const unsigned char*, unsigned int, unsigned int) {
    return NotYet(), 0;
}
