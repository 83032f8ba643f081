// Replays files through the fuzz target without libFuzzer: each argument is
// a file or a folder of files; without arguments, the seed corpus beside
// this file and the outside OFD fixtures.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    QStringList inputs;
    for (int i = 1; i < argc; ++i)
        inputs << QString::fromLocal8Bit(argv[i]);
#ifdef TIRVO_SOURCE_DIR
    if (inputs.isEmpty())
        inputs << TIRVO_SOURCE_DIR "/Applications/ofd/fuzz/corpus" << TIRVO_SHARED_DIR "/fixtures/ofd";
#endif
    int replayed = 0;
    for (const QString& input : inputs) {
        QStringList files;
        if (QFileInfo(input).isDir()) {
            for (const QString& name : QDir(input).entryList(QDir::Files, QDir::Name))
                files << input + "/" + name;
        } else {
            files << input;
        }
        for (const QString& path : files) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 1;
            }
            QByteArray bytes = f.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
            ++replayed;
        }
    }
    printf("replayed %d inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
