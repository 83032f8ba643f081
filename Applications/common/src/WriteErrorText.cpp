/*
 * Adds a reason to a failure text for errno values about space or file size; others leave it
 * unchanged.
 */
#include "WriteErrorText.h"

#include <cerrno>

namespace WriteErrorText {

QString Of(const QString& what, int errnum)
{
    switch (errnum) {
    case ENOSPC:
    case EDQUOT: return what + QString::fromUtf8("：磁盘空间不足");
    case EFBIG: return what + QString::fromUtf8("：文件超出系统允许的大小");
    default: return what;
    }
}

}  // namespace WriteErrorText
