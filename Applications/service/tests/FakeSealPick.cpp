// A stand-in for sealpick in the service's tests: no dialog, the answer is
// read from a file. Folder: environment variable TIRVO_FAKE_SEALPICK_DIR.
//   answer.json    the answer to write (missing: the program ends without
//                  answering); a "seal" of "?" becomes the first seal the
//                  request lists for the answered key
//   request.json   written: the request as received
//   segment.txt    written: the segment's System V key in hex, its key file
//                  and the output of "ipcs -m" while the segment is open
//   watch          when present, a second copy stays attached after this
//                  one ends and writes after.txt: "zero" once the service
//                  has zeroed the segment, "not zero" after 10 s
//   replug         when present, the answered key is pulled and plugged
//                  back (tirvo-softkey of TIRVO_SOFTKEY) before the answer,
//                  which ends its login in the service
//   hang           when present, writes its process id to pid and waits
//                  (at most 60 s) like a dialog nobody answers
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSharedMemory>
#include <QThread>

#include <sys/ipc.h>
#include <sys/types.h>

#include "KeySealExchange.h"

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

bool AllZero(const QSharedMemory& segment)
{
    const char* p = static_cast<const char*>(segment.constData());
    for (int i = 0; i < segment.size(); ++i)
        if (p[i] != 0)
            return false;
    return true;
}

int Watch(QSharedMemory& segment, const QString& dir)
{
    WriteFile(dir + "/attached", "1");
    for (int i = 0; i < 200; ++i) {
        if (AllZero(segment)) {
            WriteFile(dir + "/after.txt", "zero");
            return 0;
        }
        QThread::msleep(50);
    }
    WriteFile(dir + "/after.txt", "not zero");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString dir = QString::fromLocal8Bit(qgetenv("TIRVO_FAKE_SEALPICK_DIR"));
    const bool watcher = args.size() == 3 && args[1] == "--watch";
    if (args.size() < 2)
        return -1;
    QSharedMemory segment;
    segment.setNativeKey(watcher ? args[2] : args[1]);
    if (!segment.attach() || !KeySealExchange::IsOwnPrivateSegment(segment.nativeKey()))
        return -2;
    if (watcher)
        return Watch(segment, dir);

    const key_t key = ftok(QFile::encodeName(segment.nativeKey()).constData(), 'Q');
    QProcess ipcs;
    ipcs.start("ipcs", {"-m"});
    ipcs.waitForFinished(10000);
    WriteFile(dir + "/segment.txt", QByteArray("key 0x") + QByteArray::number(static_cast<uint>(key), 16).rightJustified(8, '0') +
                                        "\nfile " + QFile::encodeName(segment.nativeKey()) + "\n" + ipcs.readAllStandardOutput());

    const QByteArray request = KeySealExchange::ReadText(segment.constData(), segment.size());
    WriteFile(dir + "/request.json", request);

    if (QFile::exists(dir + "/watch")) {
        QFile::remove(dir + "/attached");
        QProcess::startDetached(app.applicationFilePath(), {"--watch", args[1]});
        for (int i = 0; i < 100 && !QFile::exists(dir + "/attached"); ++i)
            QThread::msleep(50);
    }

    if (QFile::exists(dir + "/hang")) {
        WriteFile(dir + "/pid", QByteArray::number(QCoreApplication::applicationPid()));
        for (int i = 0; i < 600; ++i)
            QThread::msleep(100);
        return 0;
    }

    QFile answerFile(dir + "/answer.json");
    if (!answerFile.open(QIODevice::ReadOnly))
        return 0;
    QJsonObject answer = QJsonDocument::fromJson(answerFile.readAll()).object();
    if (answer.value("seal").toString() == "?") {
        for (const QJsonValue& key : QJsonDocument::fromJson(request).object().value("keys").toArray()) {
            const QJsonObject k = key.toObject();
            if (k.value("keySN") == answer.value("key") && !k.value("seals").toArray().isEmpty())
                answer.insert("seal", k.value("seals").toArray().first().toObject().value("sealID"));
        }
    }
    if (QFile::exists(dir + "/replug")) {
        const QString softkey = qEnvironmentVariable("TIRVO_SOFTKEY");
        const QString serial = answer.value("key").toString();
        QProcess::execute(softkey, {"unplug", serial});
        QProcess::execute(softkey, {"plug", serial});
    }
    KeySealExchange::WriteAnswer(segment.data(), segment.size(), QJsonDocument(answer).toJson(QJsonDocument::Compact));
    return 0;
}
