#include "KXSignParser.h"

#include <chrono>
#include <thread>

namespace {
const std::chrono::milliseconds kCancelPoll(10);
}

CKXSignParser::CKXSignParser() : m_pParseDoc(nullptr), m_nParseState(kIdle), m_nCancelFlag(0) {}

CKXSignParser::~CKXSignParser() { Clear(); }

void CKXSignParser::ExitParse() {
    const int state = m_nParseState.load();
    m_nCancelFlag.store(1);
    if (state != kParsing) return;
    while (m_nParseState.load() == kParsing) std::this_thread::sleep_for(kCancelPoll);
}

void CKXSignParser::Clear() {
    m_pParseDoc = nullptr;
    m_nParseState.store(kIdle);
    m_nCancelFlag.store(0);
}
