/*
 * Answers a library's signing and verifying callbacks with a key and seal that UseFirstKey must
 * have loaded first. OnSign hashes the XML and hands seal, digest and certificate to an ESeal
 * builder, or goes to SignP7 while the shared pkcs7 field holds a form. SaveSignPackage sets that
 * field around a single signing call, then unpacks the result, changes its list entry and packs it
 * again. Callback results are error codes with 0 for success, whereas the two setup methods return
 * bool.
 */
#include "ESealSink.h"

#include <QFile>
#include <QSizeF>
#include <QTemporaryDir>

#include <cstring>

#include "OfdPackage.h"
#include "TBuffer.h"

using namespace TIRVO_CRYPTO;

namespace {

const unsigned char kUserId[] = "1234567812345678";

}  // namespace

bool ESealSink::UseFirstKey(void* box, const char* pin)
{
    if (EnumUKeys(box) != 0 || !(key = GetUKey(box, 0)))
        return false;
    unsigned int retries = 0;
    void* seals = nullptr;
    IKXSealInfo* info = nullptr;
    if (key->Login(pin, &retries) != 0 || KXReadSeals(0, key, &seals) != 0)
        return false;
    if (KXGetSealObject(seals, 0, &info) == 0) {
        unsigned int length = 0;
        const unsigned char* bytes = info->GetSealData(&length);
        // Copies the bytes, because info belongs to the seal list released just below.
        seal = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    }
    KXReleasesSeals(seals);
    return !seal.isEmpty();
}

int ESealSink::OnSign(unsigned, const QString& path, const QByteArray& xml, QByteArray& value)
{
    if (pkcs7 != NONE)
        return SignP7(xml, value);
    TCommon::TBuffer digest, cert;
    // The digest also takes in the user ID; its length is given as 16 because the array is 17
    // bytes long with its terminating zero.
    GetDigest(DIGEST_SM3, reinterpret_cast<const unsigned char*>(xml.constData()), xml.size(), &digest, nullptr, 0,
              kUserId, 16);
    if (key->GetCurrentCertificate(1, &cert) != 0)
        return 1;
    IKXESignature* builder = IKXESignature::Create(this);
    // From here the first nonzero rc sticks and skips the later steps, so a failed SetCert means
    // Sign never runs, yet Destroy is still reached.
    int rc = builder->SetSeal(reinterpret_cast<const unsigned char*>(seal.constData()), seal.size());
    rc = rc ? rc : builder->SetDataHash(digest.GetData(), digest.GetLength());
    rc = rc ? rc : builder->SetCert(cert.GetData(), cert.GetLength());
    rc = rc ? rc : builder->SetPropertyInfo(path.toLocal8Bit().constData());
    rc = rc ? rc : builder->Sign();
    unsigned int length = 0;
    // Asked with a null buffer first to learn the length, then again to fill value.
    rc = rc ? rc : builder->GetSignature(nullptr, &length);
    if (rc == 0) {
        value.resize(static_cast<int>(length));
        rc = builder->GetSignature(reinterpret_cast<unsigned char*>(value.data()), &length);
    }
    IKXESignature::Destroy(builder);
    return rc;
}

int ESealSink::OnVerify(int, bool digestsOk, const QByteArray& xml, const QByteArray& value)
{
    // Only recorded for the test to read; the return value comes from KXVerifyESignature alone.
    lastDigestsOk = digestsOk;
    IKXVOESEAL* result = nullptr;
    int rc = KXVerifyESignature(reinterpret_cast<const unsigned char*>(xml.constData()), xml.size(),
                                reinterpret_cast<const unsigned char*>(value.constData()), value.size(), &result);
    if (result)
        KXFreeVOESeal(result);
    return rc;
}

int ESealSink::OnSignP1(const unsigned char* data, unsigned int len, unsigned char* signature, unsigned int* sigLen)
{
    TCommon::TBuffer out;
    int rc = key->SignP1(data, len, &out, kUserId, 16);
    if (rc != 0)
        return rc;
    // On entry *sigLen is the room in the buffer, on success the length written. With room for 10
    // bytes and a 64-byte signature, buffer and *sigLen stay as they were.
    if (out.GetLength() > *sigLen)
        return 0x4000015;
    memcpy(signature, out.GetData(), out.GetLength());
    *sigLen = out.GetLength();
    return 0;
}

// PKCS#7 detached over Signature.xml, or attached over its SM3 digest.
int ESealSink::SignP7(const QByteArray& xml, QByteArray& value)
{
    TCommon::TBuffer digest, p7;
    QByteArray content = xml;
    if (pkcs7 == ATTACHED_OVER_DIGEST) {
        GetDigest(DIGEST_SM3, reinterpret_cast<const unsigned char*>(xml.constData()), xml.size(), &digest, nullptr,
                  0, kUserId, 16);
        content = QByteArray(reinterpret_cast<const char*>(digest.GetData()), digest.GetLength());
    }
    int rc = key->SignP7(reinterpret_cast<const unsigned char*>(content.constData()), content.size(),
                         pkcs7 == DETACHED ? 1 : 0, &p7, kUserId, 16);
    if (rc == 0)
        value = QByteArray(reinterpret_cast<const char*>(p7.GetData()), p7.GetLength());
    return rc;
}

bool ESealSink::SaveSignPackage(IPaginEx* library, Pkcs7Form form, const QString& out)
{
    pkcs7 = form;
    const bool signed_ = library->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(20, 30));
    // Reset before any return, so later signings through this sink give seal values again even
    // when this one failed.
    pkcs7 = NONE;
    QTemporaryDir tmp;
    if (!signed_ || !tmp.isValid() || !library->SaveFile(tmp.filePath("seal.ofd")))
        return false;
    QMap<QString, QByteArray> files = OfdPackage::Unzip(tmp.filePath("seal.ofd"));
    const QString list = QStringLiteral("Doc_0/Signs/Signatures.xml");
    if (!files.value(list).contains("Type=\"Seal\""))
        return false;
    files[list].replace("Type=\"Seal\"", "Type=\"Sign\"");
    return OfdPackage::WriteFile(out, OfdPackage::Zip(files));
}
