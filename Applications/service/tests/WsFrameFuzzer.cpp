// Fuzz target: the frames a client sends, read by the service's frame reader
// whole and in two pieces cut where the input's first byte says: both give
// the same events and payloads, nothing held or taken passes the limit; and
// the log's summary of the bytes as a request's text never reads past them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>

#include "RequestSummary.h"
#include "WsFrameReader.h"

namespace {

const qint64 kMost = 4096;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The events and payloads of bytes fed in the given pieces.
std::vector<std::string> Events(const QByteArray& bytes, int cut)
{
    WsFrameReader reader(kMost);
    std::vector<std::string> events;
    QByteArray fed;
    QBuffer device(&fed);
    device.open(QIODevice::ReadOnly);
    for (const QByteArray& piece : {bytes.left(cut), bytes.mid(cut)}) {
        const qint64 at = device.pos();
        fed += piece;
        device.seek(at);
        for (;;) {
            const WsFrameReader::Event event = reader.Read(&device);
            Check(reader.Held() <= kMost + 14);
            if (event == WsFrameReader::Event::None)
                break;
            const QByteArray taken = reader.Take();
            Check(taken.size() <= kMost);
            events.push_back(std::to_string(static_cast<int>(event)) + ":" + taken.toStdString());
            if (event == WsFrameReader::Event::ProtocolError)
                return events;
        }
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    Check(Events(bytes, 0) == Events(bytes, data[0] % (bytes.size() + 1)));
    RequestSummary::Of(bytes);
    RequestSummary::Name(bytes);
    WsFrameReader::IsValidUtf8(bytes);
    return 0;
}
