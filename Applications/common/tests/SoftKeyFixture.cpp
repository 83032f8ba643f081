/*
 * Prepares key folders, seals and seal pictures for tests below a root folder that the caller
 * names. Making a key and adding a seal only build an argument list; one shared function starts
 * the outside tool and judges the outcome. Drawing a picture and spoiling a certificate work on
 * files directly, without the tool. Nothing is remembered between calls, so the caller passes root
 * and serial each time.
 */
#include "SoftKeyFixture.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QProcess>
#include <QtMath>

#include <cstdio>

namespace SoftKeyFixture {

bool Run(const QString& root, const QStringList& args, QString* output)
{
    QString tool = qEnvironmentVariable("TIRVO_SOFTKEY");
    if (tool.isEmpty())
        return false;
    QProcess p;
    p.start(tool, QStringList() << "--root" << root << args);
    // No time limit of its own: a loaded machine makes keys slowly, and the
    // test's own limit still ends a tool that hangs.
    const bool ended = p.waitForFinished(-1);
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    QString err = QString::fromUtf8(p.readAllStandardError());
    // A tool that could not be started makes the wait return false; a crash or a nonzero exit code
    // counts as failure too.
    const bool ok = ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = ok ? out : err;
    if (!ok)
        fprintf(stderr, "tirvo-softkey %s failed (%s): %s\n", qPrintable(args.join(' ')), qPrintable(p.errorString()),
                qPrintable(err));
    return ok;
}

QString MakeKey(const QString& root, const QString& alg, const QString& pin, const QString& commonName,
                const QString& serial)
{
    QString out;
    QStringList args = {"new", "--pin", pin, "--so-pin", "12345678", "--alg", alg,
                        "--cn", commonName, "--name", commonName, "--serial", serial};
    if (!Run(root, args, &out))
        return QString();
    return serial;
}

QString MakeSealPicture(const QString& dir, const QString& name, const QColor& colour, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour);
    pen.setWidthF(size * 0.06);
    p.setPen(pen);
    p.drawEllipse(QRectF(size * 0.05, size * 0.05, size * 0.9, size * 0.9));
    QPolygonF star;
    // Ten corners, 36 degrees apart, alternate between outer and inner radius, starting at the top
    // because y grows downwards. For size 100 the first lies at (50, 20), 30 above the centre.
    for (int i = 0; i < 10; ++i) {
        double r = (i % 2 == 0 ? 0.3 : 0.12) * size;
        double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(size / 2.0 + r * qCos(a), size / 2.0 + r * qSin(a));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(star);
    p.end();
    QString path = dir + "/" + name + ".png";
    return image.save(path, "PNG") ? path : QString();
}

bool AddSeal(const QString& root, const QString& serial, const QString& picture, const QString& name,
             int widthMm, int heightMm)
{
    return Run(root, {"add-seal", "--serial", serial, "--picture", picture, "--name", name, "--width",
                      QString::number(widthMm), "--height", QString::number(heightMm)});
}

bool BreakCertificate(const QString& root, const QString& serial)
{
    bool broken = false;
    // Searches all subfolders of the key; the result is true once at least one file was
    // overwritten, and false when none is found.
    QDirIterator it(root + "/" + serial, QStringList() << "sign.cer", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write("this is no certificate");
            broken = true;
        }
    }
    return broken;
}

} // namespace SoftKeyFixture
