// Outside checkers of signed PDFs for the signer tests: pdfsig, qpdf --check,
// pdftoppm and the BouncyCastle checker.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

namespace PdfJudge {

struct Signature {
    bool valid = false;        // "Signature is Valid."
    bool totalDocument = false; // "Total document signed"
    QString subFilter;          // "Signature Type: ..."
    QString text;
};

// Runs a program; its standard output and error together, exit code in *code.
QString Run(const QString& program, const QStringList& args, int* code);
QVector<Signature> Pdfsig(const QString& pdf, QString* all = nullptr);
bool QpdfCheck(const QString& pdf, QString* output = nullptr);
// Page (1-based) rendered at 72 dots per inch: one pixel per point.
QImage RenderPage(const QString& pdf, int page, const QString& workDir);
// Bounding box of the pixels that are clearly not white; empty when none.
QRect InkBox(const QImage& page);
// The BouncyCastle checker's verdict on the PDF's signatures (--strict).
bool BcCheckPdf(const QString& pdf, QString* output);

} // namespace PdfJudge
