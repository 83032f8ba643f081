/*
 * Finds out whether a key device is present and whether a certificate is currently valid, and
 * turns a seal's picture into a mouse cursor of the seal's size on screen. Both checks report
 * their own failure in an error box and then return false, so a caller only has to stop. The
 * functions keep no state between calls.
 */
#include "SealSigning.h"

#include "MsgBox.h"
#include "SysConfig.h"
#include "BusyWork.h"
#include "tirvo_crypto.h"
#ifdef TIRVO_CERT_VALIDITY
#include "TIRVOVerCertValidity.h"
#endif

#include <QImage>
#include <QPixmap>

#include <ctime>

namespace SealSigning {

namespace {

void ShowError(const QString& text)
{
    MsgBox::ShowMessage(MSG_BOX_ERROR, QString::fromUtf8("错误"), text);
}

}  // namespace

bool HasKeys(void* keyBox)
{
    // The enumeration runs before the count is asked for. A failure code is shown as eight hex
    // digits, so 10 reads 0x0000000a.
    const int code = TIRVO_CRYPTO::EnumUKeys(keyBox);
    if (code != 0) {
        ShowError(QString::fromUtf8("读取密钥介质失败: 0x%1").arg(unsigned(code), 8, 16, QChar('0')));
        return false;
    }
    unsigned int count = 0;
    TIRVO_CRYPTO::GetUKeyCount(keyBox, &count);
    if (count == 0) {
        ShowError(QString::fromUtf8("当前电脑未插入可识别的密钥介质"));
        return false;
    }
    return true;
}

QCursor SealCursor(TIRVO_CRYPTO::IKXSealInfo* seal, double pixelsPerMm)
{
    unsigned int length = 0;
    const unsigned char* bytes = seal ? seal->GetPicture(&length) : nullptr;
    QImage picture = bytes ? QImage::fromData(bytes, int(length)) : QImage();
    // Millimetres become whole pixels, rounded to nearest: 42 mm at 3.78 pixels per mm is 158.76,
    // which gives 159. A null seal gives 0 and so ends in the cross cursor below.
    const int width = seal ? int(seal->GetWidth() * pixelsPerMm + 0.5) : 0;
    const int height = seal ? int(seal->GetHeight() * pixelsPerMm + 0.5) : 0;
    if (picture.isNull() || width <= 0 || height <= 0)
        return QCursor(Qt::CrossCursor);
    // A picture without transparency would cover the page with its white background, so pure white
    // becomes clear. A near-white such as 0xFFFEFEFE stays opaque.
    if (!picture.hasAlphaChannel()) {
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < picture.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                row[x] = row[x] == 0xFFFFFFFFu ? 0 : (row[x] | 0xFF000000u);
        }
    }
    const QPixmap cursor =
        QPixmap::fromImage(picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    return QCursor(cursor, width / 2, height / 2);
}

bool CheckSignCert(const unsigned char* der, unsigned int len)
{
    const QString service = SysConfig::Instance()->GetCertVerifySever();
    if (!service.isEmpty()) {
#ifdef TIRVO_CERT_VALIDITY
        // The service may be slow or silent: the window keeps repainting meanwhile.
        const QByteArray address = service.toLocal8Bit();
        int code = 0;
        QString why;
        // The lambda writes to locals by reference, so Run must not return before it has finished.
        // The error text is copied inside it, on the thread that made the call.
        BusyWork::Run([&] {
            code = VerifyCertValidity(address.constData(), der, len);
            if (code != 0) {
                const char* text = GetLastErrorMsg();  // kept per thread
                why = QString::fromUtf8(text ? text : "");
            }
        });
        if (code != 0) {
            ShowError(QString::fromUtf8("证书有效性验证不通过: %1").arg(why));
            return false;
        }
        // The service's answer is final: the local date check below is not reached.
        return true;
#endif
    }
    TIRVO_CRYPTO::X509Reader* reader = TIRVO_CRYPTO::X509ReaderCreate();
    bool valid = false;
    if (reader && der && reader->Load(der, len)) {
        const time_t now = time(nullptr);
        // Both ends of the validity period count as valid.
        valid = reader->GetNotBefore() <= now && now <= reader->GetNotAfter();
    }
    TIRVO_CRYPTO::X509ReaderRelease(reader);
    if (!valid)
        ShowError(QString::fromUtf8("证书有效性验证不通过: 证书已过期"));
    return valid;
}

}  // namespace SealSigning
