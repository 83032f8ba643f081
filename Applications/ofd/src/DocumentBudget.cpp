#include "DocumentBudget.h"

namespace {

// Far above real documents, low enough that one document stays well under
// half a gigabyte of memory and a gigabyte of disk.
const qint64 kLimits[DocumentBudget::KINDS] = {
    10000,                     // pages
    400000,                    // page objects
    4000000,                   // characters
    48LL * 1024 * 1024,        // decoded pixels (4 bytes each)
    1024LL * 1024 * 1024,      // unpacked bytes
};

const char* const kTexts[DocumentBudget::KINDS] = {
    "页数超出限额，其余页面未显示",
    "页面对象超出限额，其余对象未显示",
    "文字超出限额，其余文字未显示",
    "图片像素超出限额，其余图片未显示",
    "解压数据超出限额，其余内容未显示",
};

} // namespace

DocumentBudget::DocumentBudget()
{
    for (int i = 0; i < KINDS; ++i) {
        m_used[i] = 0;
        m_passed[i] = false;
    }
}

qint64 DocumentBudget::Limit(Kind kind)
{
    return kLimits[kind];
}

bool DocumentBudget::Take(Kind kind, qint64 n)
{
    qint64 used = m_used[kind].load();
    do {
        if (n < 0 || n > kLimits[kind] - used) {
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
