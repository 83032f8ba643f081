// The signing road of the main window: key dialog, seal cursor, the click
// that places the seal, and the callbacks that make the signature value.
#include "MainWindow.h"

#include "DlgKeySeal.h"
#include "KeyErrorText.h"
#include "MsgBox.h"
#include "OFDView/OFDView.h"
#include "SealSigning.h"
#include "SysConfig.h"
#include "TBuffer.h"
#include "util.h"

#include <cstring>

namespace {

// Passed with an explicit length of 16, so the array's terminating zero is never part of the ID.
// OnSign and OnSignP1 have to use the same ID and length.
const unsigned char kUserId[] = "1234567812345678";
constexpr unsigned int kBufferTooSmall = 0x4000015;

void ShowError(const QString& text)
{
    MsgBox::ShowMessage(MSG_BOX_ERROR, QString::fromUtf8("错误"), text);
}

// Copies a callback's result into the caller's buffer of *capacity bytes.
int CopyOut(const TCommon::TBuffer& from, unsigned char* to, unsigned int* length)
{
    // On entry *length is the capacity, on success the bytes written. With a result of 70 bytes
    // and a capacity of 64, the code is returned and both buffer and length stay untouched.
    if (from.GetLength() > *length)
        return int(kBufferTooSmall);
    if (from.GetLength() > 0)
        memcpy(to, from.GetData(), from.GetLength());
    *length = from.GetLength();
    return 0;
}

unsigned int KeyAlgorithm(TIRVO_CRYPTO::IKeyObject* key)
{
    unsigned int algorithm = 0;
    // Without a key the result stays 0, which matches none of the listed algorithms.
    if (key)
        key->GetCurrentAlgorithm(&algorithm);
    return algorithm;
}

}  // namespace

OFD_DIGEST_MODE MainWindow::DigestModeOf(unsigned int algorithm)
{
    switch (algorithm) {
    case 1: return OFD_DIGEST_SHA1;
    case 2: return OFD_DIGEST_SHA256;
    // Takes 4 and every value not listed above, including the 0 that KeyAlgorithm gives without a
    // key.
    default: return OFD_DIGEST_SM3;
    }
}

void MainWindow::OnSignDoc()
{
    // A second start while the seal cursor is up drops the running one first, with its login and
    // seal.
    if (m_bSigning)
        CancelSigning();
    if (!SealSigning::HasKeys(m_pKeyBox))
        return;
    DlgKeySeal dialog(m_pKeyBox);
    // A negative count is raised to 0 before the cast; -1 would otherwise become a huge unsigned
    // limit.
    dialog.SetMaxPage(unsigned(qMax(0, m_pLibrary->GetPageCount())));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Frees a seal still held before the pointers are overwritten. From here the window owns the
    // new seal, so the dialog's pointer is cleared and ResetSignKey does the freeing. The key is
    // only borrowed.
    ResetSignKey();
    m_pSignKey = dialog.m_pKey;
    m_pSeal = dialog.m_pSeal;
    dialog.m_pSeal = nullptr;

    TCommon::TBuffer cert;
    m_pSignKey->GetCurrentCertificate(TIRVO_CRYPTO::CERT_USAGE_SIGN, &cert);
    if (!CheckSignCert(cert.GetData(), cert.GetLength())) {
        // A refused certificate leaves no login behind unless the user keeps it.
        if (!SysConfig::Instance()->GetKeepLogin())
            m_pSignKey->Logout();
        ResetSignKey();
        return;
    }
    m_nSignType = dialog.m_nSignType;
    // The dialog counts pages from 1, the library from 0: pages 1 to 3 become 0 and 2.
    m_nFirstPage = dialog.m_nPageFrom - 1;
    m_nLastPage = int(dialog.m_nPageTo) - 1;
    m_nCrossCount = int(dialog.m_nCrossCount);
    // Type 1 signs the clicked page and needs no range. In a document of 5 pages, a range of 2 to
    // 6 becomes 1 and 5, and 5 >= 5 is refused.
    const int pages = m_pLibrary->GetPageCount();
    // A range the library would refuse is caught before the seal cursor.
    if (m_nSignType != 1 && (m_nFirstPage < 0 || m_nLastPage >= pages || m_nFirstPage > m_nLastPage)) {
        ShowError(QString::fromUtf8("页码范围无效"));
        // The seal cursor is not up yet, but the login and the seal taken above still have to be
        // released.
        CancelSigning();
        return;
    }
    setCursor(SealSigning::SealCursor(m_pSeal, m_pOfdView->GetZoomFactor() * OfdUnits::K));
    m_bSigning = true;
}

bool MainWindow::CheckSignCert(const unsigned char* der, unsigned int len)
{
    return SealSigning::CheckSignCert(der, len);
}

void MainWindow::OnPageClick(int nPage, QPointF point, Qt::MouseButton button)
{
    if (!m_bSigning)
        return;
    // The signal is connected as queued, so signing starts after this click has been handled, not
    // inside it.
    if (button == Qt::LeftButton)
        emit doSignature(nPage, point);
    else
        CancelSigning();
}

void MainWindow::CancelSigning()
{
    // Logging out comes before ResetSignKey, which clears the key pointer.
    if (m_pSignKey && !SysConfig::Instance()->GetKeepLogin())
        m_pSignKey->Logout();
    m_bSigning = false;
    unsetCursor();
    ResetSignKey();
}

void MainWindow::OnDoSignature(int nPage, QPointF point)
{
    // The click arrives through the event queue, so signing may have been cancelled since it was
    // made.
    if (!m_bSigning || !m_pSeal)
        return;
    // Dividing by K brings the click into the unit of the seal and page sizes. The click marks the
    // seal's centre: x = 15 with a seal 40 wide gives left = -5, which is refused below with the
    // seal cursor kept.
    const double x = point.x() / OfdUnits::K;
    const double y = point.y() / OfdUnits::K;
    const double w = m_pSeal->GetWidth();
    const double h = m_pSeal->GetHeight();
    const QSizeF page = m_pLibrary->GetPageSize(nPage);
    const double left = x - w / 2;
    double top = y - h / 2;
    const bool cross = m_nSignType == 4;
    // A seal that would cross the page border is not placed; the user clicks
    // again. A cross-page seal goes to the edge on the click's side, so a
    // click near an edge is where a user aims it: only its height counts,
    // kept on the page.
    if (!cross && (left < 0 || x + w / 2 > page.width() || top < 0 || y + h / 2 > page.height()))
        return;
    // With a page 297 high, a seal 40 high and a click at 290, top is 270 and is pulled back to
    // 257. A seal higher than the page starts at 0.
    if (cross)
        top = qBound(0.0, top, qMax(0.0, page.height() - h));
    unsetCursor();

    unsigned int length = 0;
    const unsigned char* data = m_pSeal->GetSealData(&length);
    const QByteArray seal(reinterpret_cast<const char*>(data), int(length));
    const OFD_DIGEST_MODE mode = DigestModeOf(KeyAlgorithm(m_pSignKey));
    const QSizeF size(w, h);
    // The verification thread reads the same library, so it must have ended before signing changes
    // the document.
    WaitForVerification();
    // Cleared so that the message below tells of this signing's key failure, not an earlier one.
    m_nKeyError = 0;
    bool signedOk = false;
    bool called = true;
    switch (m_nSignType) {
    case 1: signedOk = m_pLibrary->SignSingle(mode, seal, size, nPage, QPointF(left, top)); break;
    case 2: signedOk = m_pLibrary->SignBatch(mode, seal, size, m_nFirstPage, m_nLastPage, QPointF(left, top)); break;
    case 4:
        signedOk = m_pLibrary->SignPaging(mode, seal, size, m_nFirstPage, m_nLastPage, top, m_nCrossCount,
                                          x < page.width() / 2 ? 0 : 1);
        break;
    default: called = false; break;
    }
    if (signedOk) {
        // The new signature exists only in the working copy until it is saved. The view loads its
        // seal before the new run resets all marks and checks every signature again.
        m_bUnsaved = true;
        m_pOfdView->LoadLastSignature();
        StartVerification();
    } else if (called) {
        ShowError(KeyErrorText::SealFailure(m_nKeyError, QString::fromUtf8("签章失败")));
    }
    // Success and failure both end here, so another seal needs a new OnSignDoc.
    if (m_pSignKey && !SysConfig::Instance()->GetKeepLogin())
        m_pSignKey->Logout();
    m_bSigning = false;
    ResetSignKey();
}

int MainWindow::OnSign(unsigned mode, const QString& signaturePath, const QByteArray& signatureXml,
                       QByteArray& signedValue)
{
    TCommon::TBuffer digest;
    if (TIRVO_CRYPTO::GetDigest(static_cast<TIRVO_CRYPTO::DigestType>(mode),
                                reinterpret_cast<const unsigned char*>(signatureXml.constData()),
                                unsigned(signatureXml.size()), &digest, nullptr, 0, kUserId, 16)
        != 0)
        return -1;
    if (!m_pSignKey || !m_pSeal)
        return -1;
    TCommon::TBuffer cert;
    // Kept in the member because the caller gets only -1; OnDoSignature turns the code into the
    // error text.
    m_nKeyError = m_pSignKey->GetCurrentCertificate(TIRVO_CRYPTO::CERT_USAGE_SIGN, &cert);
    if (m_nKeyError != 0)
        return -1;
    unsigned int sealLength = 0;
    const unsigned char* sealData = m_pSeal->GetSealData(&sealLength);

    TIRVO_CRYPTO::IKXESignature* builder = TIRVO_CRYPTO::IKXESignature::Create(this);
    if (!builder)
        return -1;
    // The first nonzero code is carried through and skips the remaining steps, so Sign runs only
    // when every part was set.
    int rc = builder->SetDataHash(digest.GetData(), digest.GetLength());
    rc = rc ? rc : builder->SetSeal(sealData, sealLength);
    rc = rc ? rc : builder->SetCert(cert.GetData(), cert.GetLength());
    rc = rc ? rc : builder->SetPropertyInfo(signaturePath.toLocal8Bit().constData());
    rc = rc ? rc : builder->Sign();
    int result = -1;
    if (rc == 0) {
        unsigned int n = 0;
        // The first call asks for the size, the second fills the buffer. Only the n bytes reported
        // by the second call are handed over, and signedValue is untouched on failure.
        if (builder->GetSignature(nullptr, &n) == 0) {
            QByteArray value(int(n), '\0');
            if (builder->GetSignature(reinterpret_cast<unsigned char*>(value.data()), &n) == 0) {
                signedValue.clear();
                signedValue.append(value.constData(), int(n));
                result = 0;
            }
        }
    }
    TIRVO_CRYPTO::IKXESignature::Destroy(builder);
    return result;
}

int MainWindow::OnSignP1(const unsigned char* data, unsigned int len, unsigned char* signature, unsigned int* sigLen)
{
    if (!m_pSignKey || !sigLen)
        return -1;
    TCommon::TBuffer out;
    const int rc = m_pSignKey->SignP1(data, len, &out, kUserId, 16);
    // Stored only on failure, so a later success does not wipe an earlier error. A buffer that is
    // too small is returned but not counted as a key error.
    if (rc != 0)
        m_nKeyError = rc;
    return rc != 0 ? rc : CopyOut(out, signature, sigLen);
}

int MainWindow::OnTimeStamp(const unsigned char* data, unsigned int len, unsigned char* token, unsigned int* tokenLen)
{
    if (!tokenLen)
        return -1;
    const unsigned int algorithm = KeyAlgorithm(m_pSignKey);
    QString url;
    TIRVO_CRYPTO::DigestType type;
    // The service address and the digest are chosen together by the key's algorithm; RSA-SHA256,
    // for one, takes the RSA address with SHA-256.
    if (algorithm == TIRVO_CRYPTO::KEY_ALG_SM2) {
        url = SysConfig::Instance()->GetTSAUrlSM2();
        type = TIRVO_CRYPTO::DIGEST_SM3;
    } else {
        url = SysConfig::Instance()->GetTSAUrlRSA();
        type = algorithm == TIRVO_CRYPTO::KEY_ALG_RSA_SHA1 ? TIRVO_CRYPTO::DIGEST_SHA1 : TIRVO_CRYPTO::DIGEST_SHA256;
    }
    TCommon::TBuffer out;
    const int rc = TIRVO_CRYPTO::TimestampSign(data, len, type, url.toLocal8Bit().constData(), "", "", &out);
    return rc != 0 ? rc : CopyOut(out, token, tokenLen);
}

void MainWindow::ResetSignKey()
{
    // The key is dropped, not freed. Clearing both pointers makes a repeated call harmless, and
    // the destructor calls this before it destroys the key box.
    m_pSignKey = nullptr;
    if (m_pSeal)
        TIRVO_CRYPTO::KXFreeSealInfo(m_pSeal);
    m_pSeal = nullptr;
}
