// Parse results of the current document: signatures and unsigned fields.
#ifndef KX_SIGN_PARSER_H
#define KX_SIGN_PARSER_H

#include <podofo/podofo.h>

#include <atomic>

class CKXSignParser {
public:
    enum State { kIdle = 0, kParsing = 1, kParsed = 2 };

    CKXSignParser();
    virtual ~CKXSignParser();
    CKXSignParser(const CKXSignParser&) = delete;
    CKXSignParser& operator=(const CKXSignParser&) = delete;

    int GetParseState() const { return m_nParseState.load(); }
    // Asks a running parse to stop and waits until it has.
    void ExitParse();
    // Drops every record; state idle.
    void Clear();

private:
    PoDoFo::PdfMemDocument* m_pParseDoc;
    std::atomic<int> m_nParseState;
    std::atomic<int> m_nCancelFlag;
};

#endif
