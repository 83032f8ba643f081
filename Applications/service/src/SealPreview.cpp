#include "SealPreview.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

int CompactSize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

// The request with every picture empty, and how many pictures it had.
QJsonObject WithoutPictures(const QJsonObject& request, int* pictures)
{
    *pictures = 0;
    QJsonArray keys = request.value(QStringLiteral("keys")).toArray();
    for (int k = 0; k < keys.size(); ++k) {
        QJsonObject key = keys[k].toObject();
        QJsonArray seals = key.value(QStringLiteral("seals")).toArray();
        for (int s = 0; s < seals.size(); ++s) {
            QJsonObject seal = seals[s].toObject();
            if (!seal.value(QStringLiteral("sealImage")).toString().isEmpty())
                ++*pictures;
            seal.insert(QStringLiteral("sealImage"), QString());
            seals[s] = seal;
        }
        key.insert(QStringLiteral("seals"), seals);
        keys[k] = key;
    }
    QJsonObject bare = request;
    bare.insert(QStringLiteral("keys"), keys);
    return bare;
}

// A PNG of the picture at most budget bytes long, halving its size until it
// fits; empty when it cannot be read or does not fit even small.
QByteArray Shrunk(const QByteArray& picture, int budget)
{
    QImage image;
    if (!image.loadFromData(picture))
        return QByteArray();
    for (int side = std::max(image.width(), image.height()); side >= 8; side /= 2) {
        const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (scaled.save(&buffer, "PNG") && png.size() <= budget)
            return png;
    }
    return QByteArray();
}

} // namespace

namespace SealPreview {

bool Fit(QJsonObject& request, int limit)
{
    if (CompactSize(request) < limit)
        return true;
    int pictures = 0;
    const QJsonObject bare = WithoutPictures(request, &pictures);
    // Each picture's share of the room, in Base64 and then in bytes.
    const int room = limit - 1 - CompactSize(bare);
    if (pictures == 0 || room < pictures * 64)
        return false;
    const int budget = room / pictures / 4 * 3;
    QJsonArray keys = request.value(QStringLiteral("keys")).toArray();
    for (int k = 0; k < keys.size(); ++k) {
        QJsonObject key = keys[k].toObject();
        QJsonArray seals = key.value(QStringLiteral("seals")).toArray();
        for (int s = 0; s < seals.size(); ++s) {
            QJsonObject seal = seals[s].toObject();
            const QByteArray picture =
                QByteArray::fromBase64(seal.value(QStringLiteral("sealImage")).toString().toLatin1());
            if (picture.size() <= budget)
                continue;
            const QByteArray smaller = Shrunk(picture, budget);
            if (smaller.isEmpty())
                return false;
            seal.insert(QStringLiteral("sealImage"), QString::fromLatin1(smaller.toBase64()));
            seals[s] = seal;
        }
        key.insert(QStringLiteral("seals"), seals);
        keys[k] = key;
    }
    request.insert(QStringLiteral("keys"), keys);
    return CompactSize(request) < limit;
}

} // namespace SealPreview
