// The IDs a document defines for what its pages name by ID (resources of
// each kind, template pages) and the file of each first definition. An ID
// defined again, in another file or the same one, is ambiguous: a reader
// could take either definition. The first in reading order is the one used;
// the files of the others are noted, to be named.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class DefinedIds {
public:
    enum Kind { COLOR_SPACE, DRAW_PARAM, FONT, COMPOSITE_GRAPHIC, MULTIMEDIA, TEMPLATE_PAGE, KINDS };

    // True when no ID of the kind was defined before (it is now, in file);
    // false when one was: the file of its first definition and file are
    // then noted as ambiguous.
    bool Claim(Kind kind, int id, const QString& file);
    // Forgets the definitions, keeping the files noted (reading is done).
    void EndReading();
    // The files noted, sorted.
    QStringList AmbiguousFiles() const;
    void Clear();

private:
    QHash<int, int> m_first[KINDS];  // ID -> index in m_files
    QStringList m_files;
    QHash<QString, int> m_fileIndex;
    QSet<QString> m_ambiguous;
};
