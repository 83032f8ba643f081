/*
 * Draws a seal picture and has an external command-line tool make a key and attach the picture to
 * it. Make runs the steps in order and stops at the first failure, leaving the reason in *error.
 * Tool runs one command to its end and treats anything but a normal exit with code 0 as a failure.
 */
#include "SoftKey.h"

#include <QImage>
#include <QPainter>
#include <QProcess>

namespace SoftKey {

namespace {

bool Tool(const QStringList& args, QString* error)
{
    const QString tool = qEnvironmentVariable("TIRVO_SOFTKEY");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    // There is no time limit on the wait. The exit code means something only after a normal exit,
    // so the status is tested first.
    if (tool.isEmpty() || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString("tirvo-softkey %1 failed: %2").arg(args.join(' '), QString::fromUtf8(p.readAll()));
        return false;
    }
    return true;
}

}  // namespace

bool Make(const QString& root, const QString& sealPng, const QString& pin, int sealMM, QString* error)
{
    // Three discs painted over each other: red 472 wide, white 392, red 200. That leaves a red
    // ring 40 pixels wide, and only the corners outside it stay transparent. At 40 mm, 472 pixels
    // come to about 300 dpi.
    QImage seal(472, 472, QImage::Format_ARGB32);
    seal.fill(Qt::transparent);
    QPainter painter(&seal);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 20, 20));
    painter.drawEllipse(QRectF(0, 0, 472, 472));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawEllipse(QRectF(40, 40, 392, 392));
    painter.setBrush(QColor(220, 20, 20));
    painter.drawEllipse(QRectF(136, 136, 200, 200));
    painter.end();
    if (!seal.save(sealPng, "PNG")) {
        *error = "cannot write the seal picture";
        return false;
    }
    const QString serial = "ROADTEST01";
    const QString mm = QString::number(sealMM);
    // The serial ties the two commands together, and && skips the seal when the key could not be
    // made.
    const bool made = Tool({"--root", root, "new", "--alg", "rsa", "--hash", "sha1", "--pin", pin, "--so-pin", "13579135", "--serial", serial,
                 "--name", "Road test key", "--cn", QString::fromUtf8("测试签章人")},
                error)
           && Tool({"--root", root, "add-seal", "--serial", serial, "--picture", sealPng, "--name",
                    QString::fromUtf8("测试公章"), "--width", mm, "--height", mm},
                   error);
    return made;
}

}  // namespace SoftKey
