// Small files that once took gigabytes: each document stays within its
// budgets, what passes them is left out with a message, and the peak memory
// of a process that opens it and draws every page stays under 500 MB.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

#include "OfdPackage.h"

using namespace OfdPackage;

namespace {

const long long kMaxPeakMiB = 500;

QByteArray Path(int id)
{
    return QString("<ofd:PathObject ID=\"%1\" Boundary=\"1 1 2 2\"><ofd:AbbreviatedData>M 0 0 L 1 1"
                   "</ofd:AbbreviatedData></ofd:PathObject>")
        .arg(id)
        .toUtf8();
}

QByteArray Document(const QByteArray& pages, const QByteArray& res = QByteArray())
{
    return Xml("ofd:Document", "<ofd:CommonData><ofd:MaxUnitID>9</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 "
                               "210 297</ofd:PhysicalBox></ofd:PageArea>" + res + "</ofd:CommonData><ofd:Pages>" +
                                   pages + "</ofd:Pages>");
}

QByteArray Layer(const QByteArray& objects)
{
    return PageXml("<ofd:Content><ofd:Layer ID=\"8\">" + objects + "</ofd:Layer></ofd:Content>");
}

// Page entries that all name one page file.
QMap<QString, QByteArray> SharedPageFile()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray pages, objects;
    for (int i = 0; i < 100000; ++i)
        pages += "<ofd:Page ID=\"" + QByteArray::number(i + 1) + "\" BaseLoc=\"Pages/P.xml\"/>";
    for (int i = 0; i < 20; ++i)
        objects += Path(200000 + i);
    files["Doc_0/Document.xml"] = Document(pages);
    files["Doc_0/Pages/P.xml"] = Layer(objects);
    return files;
}

// Ten media entries naming one large picture, each drawn once.
QMap<QString, QByteArray> SharedPicture()
{
    QImage image(6000, 6000, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray media, objects;
    for (int i = 0; i < 10; ++i) {
        media += QString("<ofd:MultiMedia ID=\"%1\" Type=\"Image\"><ofd:MediaFile>pic.png</ofd:MediaFile>"
                         "</ofd:MultiMedia>").arg(20 + i).toUtf8();
        objects += QString("<ofd:ImageObject ID=\"%1\" ResourceID=\"%2\" Boundary=\"0 0 200 200\" CTM=\"200 0 0 200 0 0\"/>")
                       .arg(40 + i).arg(20 + i).toUtf8();
    }
    files["Doc_0/Document.xml"] = Document("<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>",
                                           "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>");
    files["Doc_0/PublicRes.xml"] = Xml("ofd:Res", "<ofd:MultiMedias>" + media + "</ofd:MultiMedias>");
    files["Doc_0/pic.png"] = png;
    files["Doc_0/Pages/Page_0/Content.xml"] = Layer(objects);
    return files;
}

QMap<QString, QByteArray> LongText()
{
    QMap<QString, QByteArray> files = Basic(1);
    files["Doc_0/Pages/Page_0/Content.xml"] =
        Layer("<ofd:TextObject ID=\"30\" Font=\"1\" Size=\"3\" Boundary=\"0 0 200 20\"><ofd:TextCode X=\"1\" Y=\"3\">" +
              QByteArray(10000000, '1') + "</ofd:TextCode></ofd:TextObject>");
    return files;
}

QMap<QString, QByteArray> ManyPaths()
{
    QMap<QString, QByteArray> files = Basic(1);
    QByteArray objects;
    for (int i = 0; i < 400000; ++i)
        objects += Path(100 + i);
    files["Doc_0/Pages/Page_0/Content.xml"] = Layer(objects);
    return files;
}

TEST(OfdBudgets, SmallFilesStayWithinTheirDocumentsBudgets)
{
    const struct {
        const char* name;
        QMap<QString, QByteArray> (*make)();
        const char* message;  // empty: nothing left out
    } cases[] = {
        {"100,000 page entries sharing one page file", SharedPageFile, "页数超出限额"},
        {"ten media entries naming one 6000 x 6000 picture", SharedPicture, ""},
        {"one text of 10 million characters", LongText, "文字超出限额"},
        {"400,000 tiny path objects", ManyPaths, "页面对象超出限额"},
    };
    QTemporaryDir tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray package = Zip(c.make());
        ASSERT_LT(package.size(), 4 * 1024 * 1024);
        const QString path = tmp.filePath("case.ofd");
        ASSERT_TRUE(WriteFile(path, package));
        QProcess probe;
        probe.start(QStringLiteral(BUDGET_PROBE), {path});
        ASSERT_TRUE(probe.waitForFinished(300000));
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // A probe that ran out of its address space ended otherwise.
        if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0 || lines.isEmpty() ||
            !lines[0].startsWith("peak ")) {
            ADD_FAILURE() << "the probe did not finish: " << probe.readAllStandardError().toStdString();
            continue;
        }
        const long long peak = lines[0].mid(5).toLongLong();
        EXPECT_LT(peak, kMaxPeakMiB) << peak << " MiB";
        const QString message = QString::fromUtf8(c.message);
        if (message.isEmpty())
            EXPECT_EQ(lines.size(), 1) << lines.join("|").toStdString();
        else
            EXPECT_TRUE(lines.size() > 1 && lines[1].startsWith(message)) << lines.join("|").toStdString();
        RecordProperty(c.name, static_cast<int>(peak));
        std::cout << c.name << ": " << peak << " MiB\n";
    }
}

} // namespace
