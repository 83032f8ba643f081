// The outputs a file task is writing, noted in the user's private data
// folder ("tirvo/<name>", WorkFolder's DataDir) for the length of the task.
// An output is written through a temporary file beside it
// ("<output>.tmp-XXXXXX", mode 0600, the output's name shortened when it is
// near the file-name limit), which a run killed midway leaves behind, holding
// plaintext after a decryption; the next start removes what runs that are
// gone left. Tasks of one process may run at once, each with its own note.
#pragma once

#include <QString>
#include <QStringList>

class OutputJournal
{
public:
    OutputJournal(const QString& name, const QStringList& outputs);
    ~OutputJournal();
    OutputJournal(const OutputJournal&) = delete;
    OutputJournal& operator=(const OutputJournal&) = delete;

    // Removes the temporaries beside the outputs noted by processes that no
    // longer run, then their notes; the number of files removed.
    static int RemoveLeftovers(const QString& name);

private:
    QString m_path;
};
