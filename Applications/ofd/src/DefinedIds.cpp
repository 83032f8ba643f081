/*
 * Files are numbered as they are first seen, so the per-kind tables hold a small index for each
 * ID, which a clash turns back into a path.
 */
#include "DefinedIds.h"

bool DefinedIds::Claim(Kind kind, int id, const QString& file)
{
    auto index = m_fileIndex.constFind(file);
    if (index == m_fileIndex.constEnd()) {
        index = m_fileIndex.insert(file, m_files.size());
        m_files.append(file);
    }
    auto first = m_first[kind].constFind(id);
    if (first == m_first[kind].constEnd()) {
        m_first[kind].insert(id, index.value());
        return true;
    }
    m_ambiguous.insert(m_files.at(first.value()));
    m_ambiguous.insert(file);
    return false;
}

void DefinedIds::EndReading()
{
    // The indexes in m_first point into m_files, so both go together; m_ambiguous holds names and
    // outlives them.
    for (auto& first : m_first)
        first = QHash<int, int>();
    m_files.clear();
    m_fileIndex.clear();
}

QStringList DefinedIds::AmbiguousFiles() const
{
    QStringList files(m_ambiguous.begin(), m_ambiguous.end());
    files.sort();
    return files;
}

void DefinedIds::Clear()
{
    EndReading();
    m_ambiguous.clear();
}
