#include "XmlValues.h"

#include <QFile>
#include <QRegularExpression>

namespace XmlValues {
namespace {

QStringList Items(const QString& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList items = text.split(space, Qt::SkipEmptyParts);
    if (items.size() > kMaxListItems)
        items.erase(items.begin() + kMaxListItems, items.end());
    return items;
}

} // namespace

bool Load(const QString& path, XMLDocument& doc)
{
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxXmlBytes)
        return false;
    QByteArray bytes = file.read(kMaxXmlBytes + 1);
    if (bytes.size() > kMaxXmlBytes)
        return false;
    return doc.Parse(bytes.constData(), static_cast<size_t>(bytes.size())) == tinyxml2::XML_SUCCESS &&
           doc.RootElement() != nullptr;
}

const XMLElement* Root(const XMLDocument& doc)
{
    return doc.RootElement();
}

QString Text(const XMLElement* elem)
{
    if (!elem || !elem->FirstChild() || !elem->FirstChild()->ToText())
        return QString();
    return QString::fromUtf8(elem->FirstChild()->Value());
}

QString ChildText(const XMLElement* elem, const char* child)
{
    return elem ? Text(elem->FirstChildElement(child)) : QString();
}

bool Has(const XMLElement* elem, const char* name)
{
    return elem && elem->Attribute(name) != nullptr;
}

QString Attr(const XMLElement* elem, const char* name)
{
    const char* value = elem ? elem->Attribute(name) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

int Int(const XMLElement* elem, const char* name, int absent)
{
    return Has(elem, name) ? Attr(elem, name).toInt() : absent;
}

float Float(const XMLElement* elem, const char* name, float absent)
{
    return Has(elem, name) ? Attr(elem, name).toFloat() : absent;
}

double Double(const XMLElement* elem, const char* name, double absent)
{
    return Has(elem, name) ? Attr(elem, name).toDouble() : absent;
}

bool Flag(const XMLElement* elem, const char* name, bool absent)
{
    return Has(elem, name) ? Attr(elem, name) == QLatin1String("true") : absent;
}

bool XmlBool(const XMLElement* elem, const char* name, bool absent)
{
    bool value = absent;
    if (elem)
        elem->QueryBoolAttribute(name, &value);
    return value;
}

QVector<float> FloatList(const QString& text)
{
    QVector<float> out;
    for (const QString& item : Items(text))
        out.append(item.toFloat());
    return out;
}

QVector<double> DoubleList(const QString& text)
{
    QVector<double> out;
    for (const QString& item : Items(text))
        out.append(item.toDouble());
    return out;
}

QRectF Box(const QString& text)
{
    QVector<double> items = DoubleList(text);
    if (items.size() < 4)
        return QRectF(0, 0, 0, 0);
    return QRectF(items[0], items[1], items[2], items[3]);
}

} // namespace XmlValues
