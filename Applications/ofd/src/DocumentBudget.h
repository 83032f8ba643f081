// What one document may hold at once: pages, page objects, characters of
// text, decoded picture pixels, unpacked bytes, nodes (of XML being parsed,
// and of the structure the model keeps: text codes, clip areas, number
// lists, shading points, palette entries, resource entries; see
// ModelWeight), path data and embedded font copies. Seal pictures and seal packages inside a document
// share a small budget of their own, so that no seal takes what the document
// needs. Counts are of what is live: each reader gives back what it took
// when it releases it. Past a limit the rest is left out and the kind is
// noted for a message.
#pragma once

#include <QStringList>

#include <atomic>

class DocumentBudget {
public:
    enum Kind { PAGES, OBJECTS, CHARACTERS, PIXELS, UNPACKED, NODES, PATHS, FONTS, KINDS };
    // A document's own budget, or the one its seals share.
    enum Scope { DOCUMENT, SEALS };

    explicit DocumentBudget(Scope scope = DOCUMENT);
    DocumentBudget(const DocumentBudget&) = delete;
    DocumentBudget& operator=(const DocumentBudget&) = delete;

    qint64 Limit(Kind kind) const;
    // Page objects one page may hold, within the document's own limit.
    static constexpr qint64 kPageObjects = 80000;
    // Takes n of the kind; false, taking nothing and noting the kind, when
    // that would pass its limit.
    bool Take(Kind kind, qint64 n);
    void Give(Kind kind, qint64 n);
    // Notes the kind as passed (a narrower limit of the same kind was).
    void Note(Kind kind);
    // Forgets the kinds noted.
    void ClearNotes();
    // One text for each kind whose limit was reached.
    QStringList Messages() const;

private:
    const qint64* m_limits;
    std::atomic<qint64> m_used[KINDS];
    std::atomic<bool> m_passed[KINDS];
};
