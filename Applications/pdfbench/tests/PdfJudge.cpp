/*
 * Runs command-line PDF tools and turns what they print, return or draw into values a test can
 * assert on. Each tool goes through Run, which blocks until the program ends and merges its two
 * output streams. Pdfsig parses the text, QpdfCheck and BcCheckPdf judge by the exit code, and
 * RenderPage yields a picture that InkBox can measure.
 */
#include "PdfJudge.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace PdfJudge {

QString Run(const QString& program, const QStringList& args, int* code)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    bool finished = p.waitForFinished(120000);
    // After two minutes the process is killed and waited for, so the output it left can still be
    // read below.
    if (!finished) {
        p.kill();
        p.waitForFinished();
    }
    // -1 stands for a timeout, a crash or a program that never started, so a caller's test for 0
    // fails in each case.
    if (code)
        *code = finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

QVector<Signature> Pdfsig(const QString& pdf, QString* all)
{
    QString out = Run("pdfsig", {pdf}, nullptr);
    if (all)
        *all = out;
    QVector<Signature> result;
    // blocks[0] is the text before the first header, so the loop starts at 1 and output without
    // signatures gives an empty list.
    const QStringList blocks = out.split(QRegularExpression("^Signature #\\d+:", QRegularExpression::MultilineOption));
    for (int i = 1; i < blocks.size(); ++i) {
        Signature s;
        s.text = blocks[i];
        s.valid = s.text.contains("Signature Validation: Signature is Valid.");
        s.totalDocument = s.text.contains("- Total document signed");
        QRegularExpressionMatch m = QRegularExpression("Signature Type: (\\S+)").match(s.text);
        if (m.hasMatch())
            s.subFilter = m.captured(1);
        result.append(s);
    }
    return result;
}

bool QpdfCheck(const QString& pdf, QString* output)
{
    int code = -1;
    QString out = Run("qpdf", {"--check", pdf}, &code);
    if (output)
        *output = out;
    return code == 0;
}

QImage RenderPage(const QString& pdf, int page, const QString& workDir)
{
    QString base = workDir + QString("/page-%1").arg(page);
    int code = -1;
    Run("pdftoppm", {"-r", "72", "-f", QString::number(page), "-l", QString::number(page), "-png",
                     "-singlefile", pdf, base},
        &code);
    QImage image(base + ".png");
    QFile::remove(base + ".png");
    return code == 0 ? image : QImage();
}

QRect InkBox(const QImage& page)
{
    QRect box;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            QRgb p = page.pixel(x, y);
            if (qRed(p) < 200 || qGreen(p) < 200 || qBlue(p) < 200)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

bool BcCheckPdf(const QString& pdf, QString* output)
{
    int code = -1;
    QString out = Run(QString(TIRVO_SHARED_DIR) + "/tools/bc-check/bc-check", {"--strict", "pdf", pdf}, &code);
    if (output)
        *output = out;
    // "INVALID" contains "VALID", so the first search alone would also accept that verdict.
    return code == 0 && out.contains("VALID") && !out.contains("INVALID");
}

} // namespace PdfJudge
