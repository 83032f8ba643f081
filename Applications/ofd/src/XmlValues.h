// Reading XML parts: loading with limits, and the value forms of the
// package (texts, integers, numbers, flags, number lists, boxes).
#pragma once

#include <QRectF>
#include <QString>
#include <QVector>

#include <tinyxml2.h>

#include <functional>

namespace XmlValues {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Largest XML part read.
const qint64 kMaxXmlBytes = 256LL * 1024 * 1024;
// Longest number list kept (items beyond are dropped): a list costs memory
// in proportion to its text, never more.
const int kMaxListItems = 1 << 20;
// Components of a colour (CMYK has the most) and of a transform matrix.
const int kMaxColorItems = 4;
const int kMaxMatrixItems = 6;

// Parses the file (entities on, white space kept) into doc; false when the
// path is empty, the file is missing, too large or not well-formed.
bool Load(const QString& path, XMLDocument& doc);
// As Load, asking admit for what parsing the file will cost: first a node
// for each 64 bytes it holds, then, piece after piece as the parser reads
// the file, its markup (MarkupCounter). The file is read once, counted as it
// arrives; false, parsing nothing, when admit refuses (what it admitted
// before stays taken: the caller gives it back).
bool Load(const QString& path, XMLDocument& doc, const std::function<bool(qint64)>& admit);
const XMLElement* Root(const XMLDocument& doc);
// The start of a page file up to the end of its "ofd:Area" element, closed
// with the root's end tag, when the area ends within the file's first
// kAreaHeadBytes and before any "ofd:Content"; false otherwise (also for a
// file that Load would refuse).
const int kAreaHeadBytes = 4096;
bool AreaHead(const QString& path, QByteArray* head);

// Text of the first child when it is a text node, else empty (UTF-8 decoded).
QString Text(const XMLElement* elem);
QString ChildText(const XMLElement* elem, const char* child);
bool Has(const XMLElement* elem, const char* name);
QString Attr(const XMLElement* elem, const char* name);
// Whole-text conversions (C locale, surrounding white space allowed): absent
// gives the default, anything not a number 0.
int Int(const XMLElement* elem, const char* name, int absent = 0);
float Float(const XMLElement* elem, const char* name, float absent = 0);
double Double(const XMLElement* elem, const char* name, double absent = 0);
// True only for exactly "true"; absent gives the default.
bool Flag(const XMLElement* elem, const char* name, bool absent);
// The same conversions of a value already found (null = absent).
int IntOf(const char* text, int absent = 0);
float FloatOf(const char* text, float absent = 0);
double DoubleOf(const char* text, double absent = 0);
bool FlagOf(const char* text, bool absent);
QString StringOf(const char* text);
// The XML library's boolean: an integer (nonzero true), true/True/TRUE,
// false/False/FALSE; anything else gives the default.
int ToInt(const QString& text);
bool XmlBool(const XMLElement* elem, const char* name, bool absent);

// Texts below are UTF-8 as the XML library holds them (null = absent).
const char* RawText(const XMLElement* elem);
// Items split at runs of white space, empty items skipped, each a number
// (0 when not a number); at most maxItems of them.
QVector<float> FloatList(const char* text, int maxItems = kMaxListItems);
QVector<double> DoubleList(const char* text, int maxItems = kMaxListItems);
// The same for colour components, where an item may also be "#" and
// hexadecimal digits ("#ee" is 238).
QVector<double> ComponentList(const char* text, int maxItems);
// x, y, width, height: the first four items; zero box with fewer.
QRectF Box(const char* text);
// Character offsets of a text of `characters` characters: 0 first, then each
// number; "g count value" repeats value count times; an incomplete group at
// the end adds nothing. The list ends at `characters` items (k characters
// take k - 1 offsets), so a repeat count costs no more than the text uses.
QVector<double> DeltaList(const char* text, int characters);

} // namespace XmlValues
