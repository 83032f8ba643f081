// The outputs a file task is writing, noted in the user's private folder for
// the length of the task. The cryptography library writes an output through
// a temporary file beside it ("<output>.tmp-XXXXXX", mode 0600), which a run
// killed midway leaves behind, holding plaintext after a decryption; the
// next start removes what runs that are gone left.
#pragma once

#include <QString>
#include <QStringList>

class OutputJournal
{
public:
    explicit OutputJournal(const QStringList& outputs);
    ~OutputJournal();
    OutputJournal(const OutputJournal&) = delete;
    OutputJournal& operator=(const OutputJournal&) = delete;

    // Removes the temporaries beside the outputs noted by processes that no
    // longer run, then their notes; the number of files removed.
    static int RemoveLeftovers();

private:
    QString m_path;
};
