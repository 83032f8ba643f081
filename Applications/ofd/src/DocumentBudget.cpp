#include "DocumentBudget.h"

namespace {

// Far above real documents (a 2,000-page table, a 1,200-page book read
// page after page), low enough that one document stays well under half a
// gigabyte of memory and a gigabyte of disk.
const qint64 kLimits[DocumentBudget::KINDS] = {
    10000,                     // pages
    400000,                    // page objects
    4000000,                   // characters
    48LL * 1024 * 1024,        // decoded pixels (4 bytes each)
    1024LL * 1024 * 1024,      // unpacked bytes
    3000000,                   // nodes: XML being parsed and structure kept
    16LL * 1024 * 1024,        // characters of path data
    128LL * 1024 * 1024,       // bytes of embedded fonts added
};

// What all the seals of one document may hold together: a few dozen seals
// of the size seals have.
const qint64 kSealLimits[DocumentBudget::KINDS] = {
    64,                        // pages
    50000,                     // page objects
    200000,                    // characters
    24LL * 1024 * 1024,        // decoded pixels
    64LL * 1024 * 1024,        // unpacked bytes
    300000,                    // XML nodes
    1024 * 1024,               // characters of path data
    16LL * 1024 * 1024,        // bytes of embedded fonts
};

const char* const kTexts[DocumentBudget::KINDS] = {
    "页数超出限额，其余页面未显示",
    "页面对象超出限额，其余对象未显示",
    "文字超出限额，其余文字未显示",
    "图片像素超出限额，其余图片未显示",
    "解压数据超出限额，其余内容未显示",
    "文件结构超出限额，其余内容未显示",
    "路径数据超出限额，其余路径未显示",
    "嵌入字体超出限额，其余字体未使用",
};

} // namespace

DocumentBudget::DocumentBudget(Scope scope) : m_limits(scope == SEALS ? kSealLimits : kLimits)
{
    for (int i = 0; i < KINDS; ++i) {
        m_used[i] = 0;
        m_passed[i] = false;
    }
}

qint64 DocumentBudget::Limit(Kind kind) const
{
    return m_limits[kind];
}

bool DocumentBudget::Take(Kind kind, qint64 n)
{
    qint64 used = m_used[kind].load();
    do {
        if (n < 0 || n > m_limits[kind] - used) {
            m_passed[kind] = true;
            return false;
        }
    } while (!m_used[kind].compare_exchange_weak(used, used + n));
    return true;
}

void DocumentBudget::Give(Kind kind, qint64 n)
{
    m_used[kind] -= n;
}

void DocumentBudget::Note(Kind kind)
{
    m_passed[kind] = true;
}

void DocumentBudget::ClearNotes()
{
    for (auto& passed : m_passed)
        passed = false;
}

QStringList DocumentBudget::Messages() const
{
    QStringList texts;
    for (int i = 0; i < KINDS; ++i)
        if (m_passed[i])
            texts << QString::fromUtf8(kTexts[i]);
    return texts;
}
