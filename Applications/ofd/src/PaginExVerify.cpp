// Verification of a signature's covered files and seal pictures.
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QImage>

#include "PaginExImpl.h"
#include "PictureDecode.h"
#include "SignMethods.h"
#include "TBuffer.h"
#include "TLog.h"
#include "tirvo_crypto.h"

namespace {

const unsigned char kUserId[] = "1234567812345678";

} // namespace

QString PaginImpl::DigstFile(OFD_DIGEST_MODE mode, const QString& path)
{
    // Streamed, so a large file is never held whole in memory.
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    void* context = nullptr;
    if (TIRVO_CRYPTO::DigestInit(static_cast<TIRVO_CRYPTO::DigestType>(mode), &context, nullptr, 0, kUserId, 16) != 0)
        return QString();
    static const qint64 kChunk = 1 << 16;
    QByteArray chunk(kChunk, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        qint64 n = file.read(chunk.data(), kChunk);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (TIRVO_CRYPTO::DigestUpdate(context, reinterpret_cast<const unsigned char*>(chunk.constData()),
                                       static_cast<unsigned int>(n)) != 0)
            ok = false;
    }
    TCommon::TBuffer digest;
    if (TIRVO_CRYPTO::DigestFinal(context, ok ? &digest : nullptr) != 0 || !ok || digest.GetLength() == 0)
        return QString();
    return QString::fromLatin1(digest.Base64EncodeA());
}

bool PaginImpl::VerifyInternal(Signature* signature)
{
    if (!signature || !signature->SignedInfo)
        return false;
    TLOG_INFO << "Get Digest Type";
    const References* references = signature->SignedInfo->References;
    const QString method = references ? references->CheckMethod : QString();
    OFD_DIGEST_MODE mode = OFD_DIGEST_SM3;
    for (int i = 0; i < kDigestModes; ++i) {
        if (method == QLatin1String(CheckMethod[i])) {
            mode = static_cast<OFD_DIGEST_MODE>(i);
            TLOG_INFO << "Digest Type is " << CheckMethod[i];
            break;
        }
    }
    TLOG_INFO << "Check References Begin";
    bool result = true;
    if (references) {
        for (const Reference* reference : references->Items) {
            // An unreadable or missing file gives no digest and fails.
            QString value = DigstFile(mode, reference->FileRefPath);
            if (value.isEmpty() || value != reference->CheckValue) {
                TLOG_ERROR << "File" << reference->FileRefPath.toUtf8().constData() << " Digest Check Failed";
                result = false;
                break;
            }
        }
    }
    TLOG_INFO << "Check References End";
    return result;
}

bool PaginImpl::VerifySignature(int signId)
{
    if (!m_pOfd || !m_pEvent)
        return false;
    TLOG_INFO << "Begin VerifySignature ID=" << signId;
    DocBody* body = FirstBody();
    if (!body || !body->Signatures)
        return false;
    for (const auto& entry : body->Signatures->Entries) {
        if (entry.first->ID != signId)
            continue;
        bool digestsOk = VerifyInternal(entry.second);
        QByteArray xml, value;
        if (entry.second) {
            GetContent(entry.first->BaseLocPath, xml);
            GetContent(entry.second->SignedValuePath, value);
        }
        digestsOk = digestsOk && EntryHolds(entry.first, entry.second);
        // Valid only when the files are unchanged and the sink accepts the value.
        int verdict = m_pEvent->OnVerify(signId, digestsOk, xml, value);
        return digestsOk && verdict == 0;
    }
    return false;
}

namespace {

// The location an SES value names as its description's, resolved; empty for
// a value that names none (a PKCS#7 value).
QString NamedLocation(const PaginImpl* impl, const QByteArray& value)
{
    TCommon::TBuffer property;
    if (TIRVO_CRYPTO::KXGetESignatureProperty(reinterpret_cast<const unsigned char*>(value.constData()),
                                              static_cast<unsigned int>(value.size()), &property) != 0 ||
        property.GetLength() == 0)
        return QString();
    QString loc = QString::fromUtf8(reinterpret_cast<const char*>(property.GetData()),
                                    static_cast<int>(property.GetLength()));
    impl->RelativePath(impl->WorkDir(), loc);
    return loc;
}

} // namespace

bool PaginImpl::EntryHolds(const Signatures_Signature* entry, const Signature* signature)
{
    const DocBody* body = FirstBody();
    if (!body || !signature || !signature->SignedInfo || !signature->SignedInfo->References)
        return false;
    bool listsDocument = false;
    for (const Reference* reference : signature->SignedInfo->References->Items)
        listsDocument = listsDocument || (!reference->FileRefPath.isEmpty() && reference->FileRefPath == body->DocRootPath);
    if (!listsDocument) {
        TLOG_ERROR << "signature does not cover the document file";
        return false;
    }
    // A copy of another entry: an earlier entry at the same description or
    // value, or a value that names another description.
    for (const auto& other : body->Signatures->Entries) {
        if (other.first == entry)
            break;
        if (other.first->BaseLocPath == entry->BaseLocPath ||
            (other.second && other.second->SignedValuePath == signature->SignedValuePath))
            return false;
    }
    QByteArray value;
    GetContent(signature->SignedValuePath, value);
    const QString named = NamedLocation(this, value);
    if (!named.isEmpty() && QFileInfo::exists(named) && named != entry->BaseLocPath) {
        TLOG_ERROR << "signature value names another description";
        return false;
    }
    return true;
}

QStringList PaginImpl::UncoveredFiles(int signId)
{
    QStringList files;
    const DocBody* body = FirstBody();
    if (!body || !body->Signatures)
        return files;
    for (const auto& entry : body->Signatures->Entries) {
        if (entry.first->ID != signId)
            continue;
        QSet<QString> listed;
        if (entry.second && entry.second->SignedInfo && entry.second->SignedInfo->References)
            for (const Reference* reference : entry.second->SignedInfo->References->Items)
                listed.insert(reference->FileRefPath);
        QSet<QString> loaded, ambiguous;
        {
            QMutexLocker lock(&m_resMutex);
            loaded = m_loaded;
            ambiguous = m_ambiguous;
        }
        // A location several files match is named: whichever a reader takes
        // is not what the signature lists.
        for (const QString& path : loaded)
            if (!listed.contains(path) && (QFileInfo(path).isFile() || ambiguous.contains(path)))
                files.append(ConvertStlocWithRoot(path));
        // So are files defining an ID that another definition repeats, listed
        // or not: which definition a reader takes is not settled.
        files += AmbiguousDefinitions();
        files.sort();
        files.removeDuplicates();
        break;
    }
    return files;
}

namespace {

// Monochrome pictures become 24-bit; pictures without alpha get opaque
// white as transparent, everything else opaque.
QImage* SealPicture(const QByteArray& bytes, const AdmitPicture& admit)
{
    QImage image = DecodePicture(bytes, admit);
    if (image.isNull())
        return nullptr;
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB)
        image = image.convertToFormat(QImage::Format_RGB888);
    if (image.hasAlphaChannel())
        return new QImage(image);
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            line[x] = line[x] == 0xffffffffu ? 0u : (line[x] | 0xff000000u);
    }
    return new QImage(out);
}

} // namespace

bool PaginImpl::ParserESeal(int signId)
{
    DocBody* body = FirstBody();
    if (!body || !body->Signatures || body->Signatures->Entries.isEmpty())
        return false;
    bool result = false;
    for (const auto& entry : body->Signatures->Entries) {
        if (entry.first->ID != signId || !entry.second || !entry.second->SignedInfo)
            continue;
        SignedInfo* info = entry.second->SignedInfo;
        if (!info->SealImage)
            info->SealImage = new SealImage;
        if (info->SealImage->Image || info->SealImage->SealOfd)
            return true;
        QByteArray value;
        GetContent(entry.second->SignedValuePath, value);
        TIRVO_CRYPTO::IKXSealInfo* seal = nullptr;
        TIRVO_CRYPTO::KXDecodeSealFromESignature(reinterpret_cast<const unsigned char*>(value.constData()),
                                                 static_cast<unsigned int>(value.size()), &seal);
        if (!seal)
            break;
        SealImage* picture = info->SealImage;
        const char* type = seal->GetPictureType();
        picture->Type = QString::fromUtf8(type ? type : "");
        picture->Width = static_cast<int>(seal->GetWidth());
        picture->Height = static_cast<int>(seal->GetHeight());
        unsigned int length = 0;
        const unsigned char* bytes = seal->GetPicture(&length);
        QByteArray data(reinterpret_cast<const char*>(bytes), bytes ? static_cast<int>(length) : 0);
        TIRVO_CRYPTO::KXFreeSealInfo(seal);
        if (picture->Type.compare(QLatin1String("ofd"), Qt::CaseInsensitive) != 0) {
            // Any signature can carry a seal, a forged one too: its picture
            // is no larger than a seal and counts towards the seals' budget.
            picture->Image = SealPicture(data, [this](const QSize& size) {
                return PictureSizeAcceptable(size) &&
                       TakeSealPixels(static_cast<qint64>(size.width()) * size.height());
            });
        } else {
            PaginImpl* seal = static_cast<PaginImpl*>(CreatePaginEx(nullptr));
            picture->SealOfd = seal;
            if (seal) {
                seal->ShareBudget(m_sealBudget);
                seal->OpenStream(data);
            }
        }
        // A picture that does not decode leaves the seal image empty, so a
        // later call tries again.
        result = picture->Image || picture->SealOfd;
        break;  // IDs are unique within the list
    }
    return result;
}
