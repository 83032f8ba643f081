// sealpick KEY: the key-and-seal selection dialog the signing service starts;
// KEY is the exchange's native key (see KeySealExchange.h).
// Exit status: -1 without a key, -2 when the segment cannot be read or is
// not this user's private segment, else 0
// once the dialog has closed; the outcome itself is the answer in the segment.
#include <QApplication>

#include "widget.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) return -1;
    Widget window(QString::fromLatin1(argv[1]));
    if (!window.Init()) return -2;
    window.show();
    return app.exec();
}
