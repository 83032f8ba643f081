// What parsing an XML file will cost, counted on its bytes as they are read:
// a node for each '<' that does not open an end tag, for each '=' and for
// each '>' not followed by '<' (about the elements, attributes and texts the
// parser makes; white space between tags counts as a text, which the parser
// does not make), and for an element of k attributes k * k / 64 when that is
// more (the parser compares each attribute's name with those before it on
// the element). Bytes may come in pieces of any size; the count is the same.
#pragma once

#include <QtGlobal>

#include <cstddef>

class MarkupCounter {
public:
    void Add(const char* bytes, size_t n);
    // The cost of the bytes so far, the tag being read counted as if it
    // ended here (a '/' after a '<' then takes that '<''s node back).
    qint64 Cost() const { return m_count + Quadratic(m_attributes); }

private:
    static qint64 Quadratic(qint64 attributes) { return qMax<qint64>(0, attributes * attributes / 64 - attributes); }
    // One byte at a time (the ends of a piece).
    void AddBytes(const char* bytes, size_t n);
    // A block of 64 bytes at once.
    void AddBlock(const char* block);

    qint64 m_count = 0;       // of the tags ended
    qint64 m_attributes = 0;  // '=' of the tag being read
    bool m_afterLt = false;   // the last byte was '<'
    bool m_afterGt = false;   // the last byte was '>'
};
