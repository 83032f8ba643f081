// Sealing and verification roads of the main window.
#include "MainWindow.h"

#include "BusyWork.h"
#include "DlgKeySeal.h"
#include "KeyErrorText.h"
#include "MsgBox.h"
#include "PdfView.h"
#include "SealSigning.h"
#include "SysConfig.h"
#include "TBuffer.h"
#include "VRWindow.h"
#include "UnseenSignatureLine.h"
#include "VerifyResult.h"
#include "WriteErrorText.h"
#include "tirvo_crypto.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace {

void ShowError(const QString& text)
{
    MsgBox::ShowMessage(MSG_BOX_ERROR, QString::fromUtf8("错误"), text);
}

// Falls back to 96 dpi when there is no primary screen.
double LogicalDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() : 96.0;
}

// Whole pixels (or points) of a length in millimetres at `perMM`.
int MMToUnits(unsigned int mm, double perMM)
{
    // Adding 0.5 before the cut rounds to the nearest unit: 40 mm at 72/25.4 points per mm is
    // 113.39, so 113.
    return int(mm * perMM + 0.5);
}

}  // namespace

// Screen pixels per PDF point: 96 dpi at zoom 1 gives 1.333. Dividing a click by it turns pixels
// into points.
double MainWindow::ScaleValue() const
{
    return m_pPdfView->zoomFactor() * LogicalDpi() / 72.0;
}

double MainWindow::PixelsPerMM() const
{
    return m_pPdfView->zoomFactor() * LogicalDpi() / 25.4;
}

void MainWindow::OnSignDoc()
{
    if (!SealSigning::HasKeys(m_pKeyBox))
        return;
    DlgKeySeal dlg(m_pKeyBox);
    dlg.SetMaxPage(unsigned(m_pPdfView->pageCount()));
    if (dlg.exec() != QDialog::Accepted)
        return;

    // Frees the seal of an earlier choice before sign_param() overwrites the pointer to it. The
    // newly chosen seal is freed the same way.
    ResetSignKey();
    m_signParam = sign_param();
    m_signParam.pKey = dlg.m_pKey;
    m_signParam.pSeal = dlg.m_pSeal;
    TCommon::TBuffer cert;
    m_signParam.pKey->GetCurrentCertificate(TIRVO_CRYPTO::CERT_USAGE_SIGN, &cert);
    if (!CheckSignCert(cert.GetData(), cert.GetLength())) {
        // The login was for this seal only, unless the user keeps logins.
        if (!SysConfig::Instance()->GetKeepLogin())
            m_signParam.pKey->Logout();
        // Has to follow the logout, because it clears pKey.
        ResetSignKey();
        return;
    }
    m_signParam.nSignType = dlg.m_nSignType;
    // The dialog counts pages from 1, the signer from 0: pages 3 to 5 become 2 and 4.
    if (dlg.m_nSignType == 2 || dlg.m_nSignType == 4) {
        m_signParam.nParam1 = dlg.m_nPageFrom - 1;
        m_signParam.nParam2 = int(dlg.m_nPageTo) - 1;
    }
    if (dlg.m_nSignType == 4)
        m_signParam.nCrossCount = int(dlg.m_nCrossCount);
    // A range the signer would refuse is caught before the seal cursor.
    if (dlg.m_nSignType != 1
        && (m_signParam.nParam1 < 0 || m_signParam.nParam2 >= m_pPdfView->pageCount()
            || m_signParam.nParam1 > m_signParam.nParam2)) {
        ShowError(QString::fromUtf8("页码范围无效"));
        EndSealMode();
        return;
    }
    SetSealCursor();
    m_bSealMode = true;
}

bool MainWindow::CheckSignCert(const unsigned char* der, unsigned int len)
{
    return SealSigning::CheckSignCert(der, len);
}

// The seal picture at its real size on screen, as the mouse cursor.
void MainWindow::SetSealCursor()
{
    setCursor(SealSigning::SealCursor(m_signParam.pSeal, PixelsPerMM()));
}

void MainWindow::OnPageClick(int nPage, QPoint point, Qt::MouseButton b)
{
    if (m_bSealMode) {
        // doSignature is a queued connection, so sealing starts only after the view's click
        // handler has returned.
        if (b == Qt::LeftButton)
            emit doSignature(nPage, point);
        else
            EndSealMode();
        return;
    }
    if (b == Qt::RightButton)
        emit doVerify(nPage, point);
}

// The click is the centre of the seal, so half its size must fit on every side. At 96 dpi and zoom
// 1 a 40 mm wide seal is 151 pixels, and x must lie between 75 and the page width less 75.
bool MainWindow::IsStampInPage(QPoint pixels, int page)
{
    TIRVO_CRYPTO::IKXSealInfo* seal = m_signParam.pSeal;
    if (!seal)
        return false;
    const double k = PixelsPerMM();
    const int halfW = MMToUnits(seal->GetWidth(), k) / 2;
    const int halfH = MMToUnits(seal->GetHeight(), k) / 2;
    const QSize size = m_pPdfView->GetPageSize(page);
    return pixels.x() >= halfW && pixels.x() + halfW <= size.width() && pixels.y() >= halfH
           && pixels.y() + halfH <= size.height();
}

// Maps a point on the page as shown to the unrotated page, both in points from the top left. On a
// 595 by 842 page turned by 90, the click (100, 50) becomes (50, 742).
void MainWindow::RotaionPoint(int page, QPoint& point)
{
    const int w = m_pSigner->GetPageWidth(page);
    const int h = m_pSigner->GetPageHeight(page);
    // Without a page size the point stays as it was.
    if (w <= 0 || h <= 0)
        return;
    // /Rotate may be negative or above 359 (-90 turns like 270).
    const int r = ((m_pSigner->GetPageRotation(page) % 360) + 360) % 360;
    const int x = point.x(), y = point.y();
    switch (r) {
    case 90: point = QPoint(y, h - x); break;
    case 180: point = QPoint(w - x, h - y); break;
    case 270: point = QPoint(w - y, x); break;
    default: break;
    }
}

void MainWindow::OnDoSignature(int nPage, QPoint point)
{
    // The signal is queued, so seal mode may have ended between the click and this call.
    if (!m_bSealMode || !m_signParam.pSeal)
        return;
    const double s = ScaleValue();
    QPoint q(int(std::lround(point.x() / s)), int(std::lround(point.y() / s)));
    // A cross-page seal goes to the page edge on the click's side, so a click
    // near an edge is where a user aims it: only its place along the edge
    // comes from the click.
    const bool cross = m_signParam.nSignType == 4;
    if (!cross && !IsStampInPage(point, nPage))
        return;  // the user may click again
    unsetCursor();
    RotaionPoint(nPage, q);

    const int sw = MMToUnits(m_signParam.pSeal->GetWidth(), 72.0 / 25.4);
    const int sh = MMToUnits(m_signParam.pSeal->GetHeight(), 72.0 / 25.4);
    const int r = ((m_pSigner->GetPageRotation(nPage) % 360) + 360) % 360;
    // On a page turned by 90 or 270 the seal's width and height swap in unrotated coordinates.
    const bool sideways = (r / 90) % 2 == 1;
    // From the centre to the top-left corner: a seal 113 points wide centred at 300 starts at 244.
    int x = q.x() - (sideways ? sh : sw) / 2;
    int y = q.y() - (sideways ? sw : sh) / 2;
    if (cross) {
        // Kept on the page along the edge.
        x = std::max(0, std::min(x, m_pSigner->GetPageWidth(nPage) - (sideways ? sh : sw)));
        y = std::max(0, std::min(y, m_pSigner->GetPageHeight(nPage) - (sideways ? sw : sh)));
        // The click is passed on unclamped, since its side picks the edge. On a 595 point wide
        // page a click at 590 with a 113 point seal gives x 482, while nClickX stays 590.
        m_signParam.nClickX = q.x();
        m_signParam.nClickY = q.y();
    }
    if (m_signParam.nSignType == 1) {
        m_signParam.nParam1 = nPage;
        m_signParam.nParam2 = x;
        m_signParam.nParam3 = y;
    } else {
        // The page range in nParam1 and nParam2 was already set by OnSignDoc.
        m_signParam.nParam3 = x;
        m_signParam.nParam4 = y;
    }

    // Signing, the new working copy and the check of every signature run on
    // the worker: on a long document each takes seconds.
    unsigned int code = 0;
    int writeError = 0;
    TCommon::TBuffer signedBytes;
    BusyWork::Run([&] {
        // Cleared so that an errno left by earlier work is not reported as this failure.
        errno = 0;
        code = m_pSigner->SignDocumet(m_signParam);
        if (code == KXPDF_ERR_OUTPUT_FAILED)
            writeError = errno != 0 ? errno : EIO;  // the signer's own copy of the signed document
        else if (code == 0)
            writeError = ReplaceWorkFile(&signedBytes);
        if (writeError != 0)
            m_pSigner->LoadFile(m_strWorkFile);  // back to the document before this seal
        else if (code == 0)
            m_pSigner->ReloadFile();
    });
    // Tested before code, because a failed output sets both and the write error tells the user
    // more.
    if (writeError != 0) {
        // The pointer dates from before the signer loaded the document again, so it must not be
        // used any longer.
        m_pVerifyResult = nullptr;
        ShowUnseenSignatures();
        ShowError(WriteErrorText::Of(QString::fromUtf8("签章后的文档无法写入"), writeError));
    } else if (code != 0) {
        ShowError(KeyErrorText::SealFailure(int(code), m_pSigner->m_strMessage));
    } else {
        m_pVerifyResult = nullptr;
        ShowUnseenSignatures();
        // The view shows the same bytes that went into the working copy.
        m_pPdfView->reload(signedBytes.GetData(), int(signedBytes.GetLength()));
        m_bModified = true;
    }
    // One choice of key and seal serves one attempt, whether it succeeded or failed.
    EndSealMode();
}

// Also called when no seal is being placed, as on opening or closing; pKey is then null and the
// logout is skipped. The logout comes first because ResetSignKey drops the key.
void MainWindow::EndSealMode()
{
    if (m_signParam.pKey && !SysConfig::Instance()->GetKeepLogin())
        m_signParam.pKey->Logout();
    m_bSealMode = false;
    ResetSignKey();
    m_signParam = sign_param();
    unsetCursor();
}

// Frees the seal but only forgets the key, without logging out. Clearing the pointers lets it run
// repeatedly without freeing a seal twice.
void MainWindow::ResetSignKey()
{
    m_signParam.pKey = nullptr;
    if (m_signParam.pSeal) {
        TIRVO_CRYPTO::KXFreeSealInfo(m_signParam.pSeal);
        m_signParam.pSeal = nullptr;
    }
}

void MainWindow::OnDoVerify(int nPage, QPoint point)
{
    const double s = ScaleValue();
    QPoint q(int(std::lround(point.x() / s)), int(std::lround(point.y() / s)));
    // HitTest expects unrotated page points, so the click is mapped just as for sealing.
    RotaionPoint(nPage, q);
    m_pVerifyResult = m_pSigner->HitTest(nPage, q);
    if (!m_pVerifyResult)
        return;
    QMenu* menu = new QMenu(this);
    QAction* action = menu->addAction(QString::fromUtf8("验证签章"));
    connect(action, &QAction::triggered, this, &MainWindow::OnVerifySeal);
    // Blocks until the menu closes, so the menu can be deleted right after.
    menu->exec(QCursor::pos());
    delete menu;
}

void MainWindow::ShowUnseenSignatures()
{
    QVector<UnseenSignatureLine::Item> items;
    for (VerifyResult* result : m_pSigner->ResultsWithoutSeal()) {
        const char* field = result->GetSignFieldName();
        // A signature without a field name is listed by its ID.
        const QString name = field && *field ? QString::fromUtf8(field) : QString::number(result->GetSignID());
        // A check that could not run also reads not valid, so CouldNotVerify separates it from a
        // signature that failed.
        const int verdict = result->IsValid()          ? UnseenSignatureLine::VALID
                            : result->CouldNotVerify() ? UnseenSignatureLine::UNVERIFIED
                                                       : UnseenSignatureLine::INVALID;
        items.append({result->GetSignID(), name, verdict});
    }
    m_pUnseen->SetItems(items);
    statusBar()->setVisible(!items.isEmpty());
}

void MainWindow::ShowResultOf(int signId)
{
    // Looked up by ID at the time of the click, as signing may have rebuilt the results; an
    // unknown ID opens nothing.
    for (VerifyResult* result : m_pSigner->ResultsWithoutSeal()) {
        if (result->GetSignID() == signId) {
            VRWindow dlg(result);
            dlg.exec();
            return;
        }
    }
}

void MainWindow::OnVerifySeal()
{
    if (!m_pVerifyResult)
        return;
    VRWindow dlg(m_pVerifyResult);
    dlg.exec();
}
