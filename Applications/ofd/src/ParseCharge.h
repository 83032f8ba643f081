// A package part parsed within the document's budget of XML nodes: what the
// parse costs is taken before it starts and given back when the charge goes
// (declare it beside the XML document it loads).
#pragma once

#include <QString>

#include <tinyxml2.h>

class PaginImpl;

class ParseCharge {
public:
    explicit ParseCharge(PaginImpl* impl) : m_impl(impl) {}
    ~ParseCharge();
    ParseCharge(const ParseCharge&) = delete;
    ParseCharge& operator=(const ParseCharge&) = delete;

    // XmlValues::Load, refused past the budget.
    bool Load(const QString& path, tinyxml2::XMLDocument& doc);

private:
    PaginImpl* m_impl;
    qint64 m_taken = 0;
};

// A file parsed once for every entry that names it, within the budget.
struct ParsedFile {
    ParsedFile(PaginImpl* impl, const QString& path) : parse(impl) { loaded = parse.Load(path, xml); }
    tinyxml2::XMLDocument xml{true, tinyxml2::PRESERVE_WHITESPACE};
    ParseCharge parse;
    bool loaded = false;
};
