// The PDF sealing requests: a signer per signID, its document, the job of
// choosing key and seal, and the signatures.
#include "TransProc.h"

#include <QJsonArray>
#include <QMutexLocker>

#include <cmath>
#include <vector>

#include "ConnectApp.h"
#include "DocSignServer.h"
#include "ResponseHelper.h"
#include "ServerCache.h"
#include "TBuffer.h"
#include "TLog.h"
#include "tirvo_crypto_global.h"

namespace {

QString TimeText(time_t t)
{
    // The TString has to be a named local: the cast yields a pointer into it, and fromUtf8 copies
    // the characters before it goes away.
    const TCommon::TString text = GeneralizedTimeFormat(static_cast<long>(t));
    return QString::fromUtf8(static_cast<const char*>(text));
}

// A coordinate: a JSON number made whole by adding 0.5 and dropping the
// fraction; anything else is 0.
int Coordinate(const QJsonObject& pos, const char* name)
{
    const QJsonValue v = pos.value(QLatin1String(name));
    if (!v.isDouble())
        return 0;
    // Works on the double so that the range can be tested before the cast. For example 12.6
    // becomes 13.1 and then 13, while 12.4 becomes 12.9 and then 12.
    const double d = v.toDouble() + 0.5;
    // Casting a double outside the range of int is undefined behaviour in C++, so larger and
    // smaller values are clamped to the ends of the range first.
    if (d >= 2147483647.0)
        return 2147483647;
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would give a wider type.
    if (d <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(d);
}

int Whole(const QJsonObject& args, const char* name)
{
    return static_cast<int>(TransProc::Number(args, name));
}

// Base64 picture bytes of a request; a text that does not decode gives none.
QByteArray PictureBytes(const QJsonValue& value)
{
    // A value that is not a JSON string reads as an empty text and so gives no bytes. OnLoadPdf
    // uses this function for the document too, not just for pictures.
    const QByteArray text = value.toString().toLatin1();
    // Without AbortOnBase64DecodingErrors Qt skips illegal characters and returns whatever is
    // left, so a damaged text would pass as shorter, different bytes.
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

// A picture that does not decode still reaches SetSealImage, with a length of 0; no error is
// reported from here.
void SetPicture(DocSignServer* signer, const QJsonValue& value)
{
    const QByteArray bytes = PictureBytes(value);
    signer->SetSealImage(reinterpret_cast<const unsigned char*>(bytes.constData()),
                         static_cast<unsigned int>(bytes.size()));
}

// The leading hexadecimal digits of the colour text without "#", low 24 bits.
int ColourValue(QString text)
{
    // Each "#" is removed wherever it stands, so "#FF8000" and "FF8000" give the same value.
    text.remove(QLatin1Char('#'));
    unsigned int value = 0;
    for (QChar c : text) {
        const int digit = QString(c).toInt(nullptr, 16);
        // The loop ends at the first character that is no hexadecimal digit and keeps what it has:
        // "12G4" gives 0x12, which is 18. A text without leading digits gives 0.
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            break;
        // Each digit moves the value up by four bits, and the mask drops what leaves the low 24.
        // "80FF8000" therefore ends as 0xFF8000, the same as "FF8000", and the result fits an int
        // without turning negative.
        value = ((value << 4) | static_cast<unsigned int>(digit)) & 0xFFFFFFu;
    }
    return static_cast<int>(value);
}

// The text is whatever m_strMessage holds at this moment, so build the reply before calling the
// signer again and while its request lock is still held.
QString SignerFailure(const QString& requestID, unsigned int code, DocSignServer* signer)
{
    return ResponseHelper::Instance()->MakeErrorResponse(requestID, static_cast<int>(code), signer->m_strMessage);
}

// The reply of a signature: the signed document, or the signer's failure.
QString SignedDocument(const QString& requestID, DocSignServer& signer, unsigned int rc)
{
    // The caller has already signed and passes the outcome as rc. The document is fetched from the
    // signer just on success, so a failed signature returns no file content.
    if (rc != 0)
        return SignerFailure(requestID, rc, &signer);
    TCommon::TBuffer pdf;
    signer.GetFileContent(&pdf);
    QJsonObject data{{"fileContent", TransProc::Base64Text(pdf)}};
    return ResponseHelper::Instance()->MakeResponse(requestID, data);
}

QJsonObject SealInfo(TIRVO_CRYPTO::IKXSealInfo* seal)
{
    // A null name or ID is sent as an empty string, so both members are present in the reply
    // whatever the seal holds.
    return QJsonObject{{"name", QString::fromUtf8(seal->GetSealName() ? seal->GetSealName() : "")},
                       {"sn", QString::fromUtf8(seal->GetSealID() ? seal->GetSealID() : "")},
                       {"type", DocSignServer::GetSealTypeName(seal->GetSealType())},
                       {"width", static_cast<qint64>(seal->GetWidth())},
                       {"height", static_cast<qint64>(seal->GetHeight())},
                       {"createDate", TimeText(seal->GetCreateDate())},
                       {"fromDate", TimeText(seal->GetValidStart())},
                       {"expDate", TimeText(seal->GetValidEnd())}};
}

} // namespace

// Common frame of the requests that work on an existing signer. It finds the signer by the ID in
// member and the caller's origin, takes that signer's lock and runs work with the arguments and
// the request ID. Whatever work returns is the reply; without a signer, work does not run and the
// reply is preset error 614.
QString TransProc::OnSigner(QJsonObject& request, const char* member, ServerCache* cache, const QString& origin,
                           const SignerWork& work)
{
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    QString signID = Text(args, member);
    QString job;
    std::shared_ptr<DocSignServer> signer;
    // A jobID has the form made in OnSignBegin, signID, a colon and a generated part, so "S1:J7"
    // leads to the signer "S1". If the split fails no search is made and signer stays null, which
    // ends in the same 614 as an unknown ID.
    if (QLatin1String(member) != QLatin1String("jobID") || ServerCache::SplitKeyID(signID, signID, job))
        signer = cache->FindSigner(signID, origin);
    if (!signer)
        return ResponseHelper::Instance()->MakeErrorResponsePreset(requestID, 614);
    // Requests for the same signer run one after the other, since work changes its document and
    // its running job. The lock is declared after the shared_ptr and so is released first; the
    // mutex lives inside the signer and must not outlast it.
    QMutexLocker lock(&signer->RequestLock());
    return work(*signer, args, requestID);
}

QString TransProc::OnInitSign(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    const QJsonObject args = Arguments(request);
    const QString requestID = RequestID(request);
    // A whole number above 1 is refused; a fraction, like any other type, reads as 0.
    const double version = args.value("clientVer").toDouble(0);
    // A clientVer of 1 passes and 2 is refused with 609, while 2.5 fails the floor test and
    // passes.
    if (version > 1 && std::floor(version) == version)
        return rh->MakeErrorResponsePreset(requestID, 609);
    std::shared_ptr<void> keyBox;
    const QString applyID = Text(args, "applyID");
    // The application is optional. When applyID is shorter than two characters or FindApp gives
    // nothing, keyBox stays empty and the signer is still created, with no error in the reply.
    if (applyID.size() >= 2) {
        if (std::shared_ptr<ConnectApp> app = cache->FindApp(applyID, origin))
            keyBox = app->SharedKeyBox();
    }
    // The ID returned here is the signID that later requests must send, from the same origin, to
    // reach this signer.
    const QString signID = cache->AddSigner(std::make_shared<DocSignServer>(keyBox), origin);
    QJsonObject data{{"signID", signID}, {"packetSize", 10240}};
    return rh->MakeResponse(requestID, data);
}

QString TransProc::OnUnintSign(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    ResponseHelper* rh = ResponseHelper::Instance();
    // This goes straight to the cache and does not take the signer's request lock. A request still
    // running in OnSigner holds its own shared_ptr, so the object stays alive until that request
    // has finished.
    if (!cache->DestroySigner(Text(Arguments(request), "signID"), origin))
        return rh->MakeErrorResponsePreset(RequestID(request), 614);
    QJsonObject data;
    return rh->MakeResponse(RequestID(request), data);
}

QString TransProc::OnResetSign(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    // The reset runs under the signer's request lock, so it cannot fall into the middle of a load
    // or a signature of the same signer. The signer keeps its signID.
    return OnSigner(request, "signID", cache, origin, [](DocSignServer& signer, const QJsonObject&, const QString& requestID) {
        signer.Reset();
        QJsonObject data;
        return ResponseHelper::Instance()->MakeResponse(requestID, data);
    });
}

QString TransProc::OnLoadPdf(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    // The lambda captures this because GetSignatureInfo is called as a member of the object.
    return OnSigner(request, "signID", cache, origin, [this](DocSignServer& signer, const QJsonObject& args,
                                                             const QString& requestID) {
        unsigned int rc = 0;
        // With update set, the signer reloads what it has and a fileContent in the same request is
        // ignored. Otherwise fileContent is required, and its absence gives 607.
        if (Flag(args, "update", false)) {
            rc = signer.ReloadFile();
        } else {
            if (!IsGiven(args, "fileContent"))
                return ResponseHelper::Instance()->MakeErrorResponsePreset(requestID, 607);
            const QByteArray pdf = PictureBytes(args.value("fileContent"));
            // A fileContent that is not valid Base64 arrives here with length 0, and the reply
            // then follows the code that LoadFileContent returns for it.
            rc = signer.LoadFileContent(reinterpret_cast<const unsigned char*>(pdf.constData()),
                                        static_cast<unsigned int>(pdf.size()));
        }
        if (rc != 0)
            return SignerFailure(requestID, rc, &signer);
        // A successful load is answered with the signatures found in the document, so the client
        // needs no second request for them.
        return GetSignatureInfo(requestID, &signer);
    });
}

QString TransProc::GetSignatureInfo(QString requestID, DocSignServer* signer)
{
    unsigned int count = 0;
    unsigned int rc = signer->GetSignatureCount(&count);
    if (rc != 0)
        return SignerFailure(requestID, rc, signer);
    QJsonArray infos;
    for (unsigned int i = 0; i < count; ++i) {
        // An index without a result is left out. The list can therefore be shorter than count, and
        // a position in it need not be the signer's index.
        VerifyResult* result = signer->GetSignatureInfo(i);
        if (!result)
            continue;
        const char* cert = result->GetSignedCert(0);
        const char* name = result->GetSignFieldName();
        // Certificate, time and time stamp are read at index 0, so one signer is reported per
        // signature. The signID here belongs to the signature and is not the signID of the
        // request.
        QJsonObject info{{"signID", result->GetSignID()},
                         {"signFieldName", QString::fromUtf8(name ? name : "")},
                         {"signDate", TimeText(result->GetSignedTime(0))},
                         {"valid", result->IsValid() != 0},
                         {"signCert", QString::fromLatin1(cert ? cert : "")}};
        if (result->HasTimestamp(0)) {
            const char* tsaCert = result->GetTimestampCert(0);
            // The time stamp's own verdict, not a fixed true.
            info.insert("timestamp", QJsonObject{{"valid", result->IsTimestampValid(0) != 0},
                                                 {"time", TimeText(result->GetTimestampTime(0))},
                                                 {"cert", QString::fromLatin1(tsaCert ? tsaCert : "")}});
        }
        if (TIRVO_CRYPTO::IKXSealInfo* seal = result->GetSealInfo()) {
            QJsonObject sealInfo = SealInfo(seal);
            // SealInfo is shared with OnSignBegin, which does send the seal type; for a seal read
            // from a signature the member is taken out again.
            sealInfo.remove("type");
            info.insert("sealInfo", sealInfo);
        }
        const unsigned int positions = result->GetPositionCount();
        // Without positions the pos member is missing altogether. Null positions are skipped, so a
        // list that is present may hold fewer entries than the count.
        if (positions > 0) {
            QJsonArray list;
            for (unsigned int p = 0; p < positions; ++p) {
                const VerifyResult::KXSignPos* pos = result->GetSignPosition(p);
                if (pos)
                    list.append(QJsonObject{{"pageNO", pos->nPage}, {"x", pos->nX}, {"y", pos->nY},
                                            {"width", pos->nWidth}, {"height", pos->nHeight}});
            }
            info.insert("pos", list);
        }
        infos.append(info);
    }
    QJsonObject data{{"signInfos", infos}};
    return ResponseHelper::Instance()->MakeResponse(requestID, data);
}

// First step of signing in two steps: the signer chooses certificate and seal and keeps them as
// its task, and the client gets them to look at. OnSignCommit then signs with a place on a page,
// and OnSignEnd closes the job.
QString TransProc::OnSignBegin(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    return OnSigner(request, "signID", cache, origin, [](DocSignServer& signer, const QJsonObject& args,
                                                         const QString& requestID) {
        // The picture has to be set before SignBegin, which is given the seal source but no
        // picture of its own.
        if (IsGiven(args, "image"))
            SetPicture(&signer, args.value("image"));
        // The flag is turned round: selectCertOnly true passes 0 for editable, and a missing flag
        // passes 1.
        const int editable = Flag(args, "selectCertOnly", false) ? 0 : 1;
        unsigned int rc = signer.SignBegin(Whole(args, "sealType"), editable);
        if (rc != 0)
            return SignerFailure(requestID, rc, &signer);
        TCommon::TBuffer cert, png;
        signer.GetTaskCert(&cert);
        unsigned int width = 0, height = 0;
        signer.GetTaskImage(&png, &width, &height);
        // The part before the colon is the signID exactly as the client sent it, because OnSigner
        // cuts it off again to find the signer. Width and height are cast since QJsonValue has no
        // constructor for unsigned int and the call would be ambiguous.
        QJsonObject data{{"jobID", Text(args, "signID") + ":" + ServerCache::GenerateID()},
                         {"cert", Base64Text(cert)},
                         {"image", QJsonObject{{"data", Base64Text(png)},
                                               {"width", static_cast<qint64>(width)},
                                               {"height", static_cast<qint64>(height)}}}};
        if (TIRVO_CRYPTO::IKXSealInfo* seal = signer.GetTaskSeal())
            data.insert("sealInfo", SealInfo(seal));
        // No PIN in it: the reply goes to the log whole.
        const QString reply = ResponseHelper::Instance()->MakeResponse(requestID, data);
        TLOG_INFO << reply.toUtf8().constData();
        return reply;
    });
}

QString TransProc::OnSignCommit(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    return OnSigner(request, "jobID", cache, origin, [](DocSignServer& signer, const QJsonObject& args,
                                                        const QString& requestID) {
        const QJsonObject pos = args.value("pos").toObject();
        // SignDoc gets just the page and the place; certificate and seal come from the task that
        // SignBegin left in the signer. A missing pos reads as an empty object, so x and y become
        // 0.
        return SignedDocument(requestID, signer,
                              signer.SignDoc(Whole(pos, "pageNO"), Coordinate(pos, "x"), Coordinate(pos, "y")));
    });
}

QString TransProc::OnSignEnd(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    return OnSigner(request, "jobID", cache, origin, [](DocSignServer& signer, const QJsonObject&, const QString& requestID) {
        signer.SignEnd();
        QJsonObject data;
        return ResponseHelper::Instance()->MakeResponse(requestID, data);
    });
}

QString TransProc::OnDoSign(QJsonObject& request, ServerCache* cache, const QString& origin)
{
    return OnSigner(request, "signID", cache, origin, [](DocSignServer& signer, const QJsonObject& args,
                                                         const QString& requestID) {
        const QJsonObject pos = args.value("pos").toObject();
        // The presence of image decides, whatever its value, and a text sent beside it is ignored.
        // With neither, no seal picture is set here.
        if (args.contains("image")) {
            SetPicture(&signer, args.value("image"));
        } else if (IsGiven(args, "text")) {
            // Text and font name are kept in named locals because SetSealText receives plain
            // pointers into them.
            const QByteArray text = Text(args, "text").toUtf8();
            const QByteArray font = Text(args, "fontName").toUtf8();
            // A fontSize that toInt cannot read counts as 0, and an empty fontColor gives 0, which
            // is black.
            signer.SetSealText(text.constData(), Whole(pos, "width"), Whole(pos, "height"),
                                ColourValue(Text(args, "fontColor")), Text(args, "fontSize").toInt(),
                                font.constData());
        }
        const int source = Whole(args, "sealType");
        const int x = Coordinate(pos, "x"), y = Coordinate(pos, "y");
        unsigned int rc = 0;
        switch (Whole(args, "signType")) {
        case 1:
            rc = signer.SignSinglePage(source, Whole(pos, "pageNO"), x, y);
            break;
        case 2:
            rc = signer.SignMultiPage(source, Whole(pos, "pageStart"), Whole(pos, "pageEnd"), x, y);
            break;
        // Here pos is an array, so the object read above is empty and x and y are not used. The
        // three vectors run in parallel, one index per place: an item with x 10.4 and y 20.6 adds
        // 10 to xs and 21 to ys. An empty array passes a count of 0.
        case 3: {
            const QJsonArray list = args.value("pos").toArray();
            std::vector<int> pages, xs, ys;
            for (const QJsonValue& item : list) {
                const QJsonObject one = item.toObject();
                pages.push_back(Whole(one, "pageNO"));
                xs.push_back(Coordinate(one, "x"));
                ys.push_back(Coordinate(one, "y"));
            }
            rc = signer.SignMultiPage(source, pages.data(), xs.data(), ys.data(), static_cast<unsigned int>(pages.size()));
            break;
        }
        case 4:
            rc = signer.SignPaging(source, Whole(pos, "pageStart"), Whole(pos, "pageEnd"), x, y, Whole(pos, "split"));
            break;
        // Any other signType signs nothing; the code set here makes SignedDocument answer with a
        // failure instead of the document.
        default:
            rc = 0x4000012;
            break;
        }
        return SignedDocument(requestID, signer, rc);
    });
}
