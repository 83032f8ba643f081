#include "SealPreview.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <functional>

namespace {

int CompactSize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

// The request with each seal picture (Base64) replaced by what change
// makes of it; false as soon as change gives up.
bool ChangePictures(QJsonObject& request, const std::function<bool(QString&)>& change)
{
    QJsonArray keys = request.value(QStringLiteral("keys")).toArray();
    for (int k = 0; k < keys.size(); ++k) {
        QJsonObject key = keys[k].toObject();
        QJsonArray seals = key.value(QStringLiteral("seals")).toArray();
        for (int s = 0; s < seals.size(); ++s) {
            QJsonObject seal = seals[s].toObject();
            QString picture = seal.value(QStringLiteral("sealImage")).toString();
            if (!change(picture))
                return false;
            seal.insert(QStringLiteral("sealImage"), picture);
            seals[s] = seal;
        }
        key.insert(QStringLiteral("seals"), seals);
        keys[k] = key;
    }
    request.insert(QStringLiteral("keys"), keys);
    return true;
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
    // The request with every picture empty, and how many pictures it had.
    int pictures = 0;
    QJsonObject bare = request;
    ChangePictures(bare, [&pictures](QString& picture) {
        pictures += picture.isEmpty() ? 0 : 1;
        picture.clear();
        return true;
    });
    // Each picture's share of the room, in Base64 and then in bytes.
    const int room = limit - 1 - CompactSize(bare);
    if (pictures == 0 || room < pictures * 64)
        return false;
    const int budget = room / pictures / 4 * 3;
    const bool shrunk = ChangePictures(request, [budget](QString& text) {
        const QByteArray picture = QByteArray::fromBase64(text.toLatin1());
        if (picture.size() <= budget)
            return true;
        const QByteArray smaller = Shrunk(picture, budget);
        text = QString::fromLatin1(smaller.toBase64());
        return !smaller.isEmpty();
    });
    return shrunk && CompactSize(request) < limit;
}

} // namespace SealPreview
