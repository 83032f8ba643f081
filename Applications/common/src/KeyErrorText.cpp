/*
 * Turns error codes of the key into messages for the user. Of handles the codes that read the same
 * in every operation and returns an empty string for the rest, which Login and SealFailure take as
 * the sign to use their own wording.
 */
#include "KeyErrorText.h"

#include "tirvo_crypto_errors.h"

namespace KeyErrorText {

namespace {

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

}  // namespace

QString Of(int code)
{
    switch (static_cast<unsigned int>(code)) {
    case TC_ERR_KEY_REMOVED: return U("KEY已拔出");
    case TC_ERR_KEY_BUSY: return U("KEY正忙，请稍后再试");
    case TC_ERR_PIN_LOCKED: return U("密钥介质已经被锁定，请联系客服解锁！");
    default: return QString();
    }
}

QString Login(int code, unsigned int triesLeft)
{
    switch (static_cast<unsigned int>(code)) {
    case TC_ERR_PIN_LEN_RANGE: return U("密钥长度不对");
    case TC_ERR_PIN_RULE: return U("密码不符合规则，请先按规则修改密码！");
    case TC_ERR_PIN_INCORRECT:
        if (triesLeft == 0)
            return Of(TC_ERR_PIN_LOCKED);
        return U("输入的PIN错误，再错误 %1 次后密钥介质将被锁定！").arg(triesLeft);
    default: break;
    }
    const QString text = Of(code);
    if (!text.isEmpty())
        return text;
    // The cast keeps negative codes at eight hex digits: -1 is shown as ffffffff.
    return U("KEY登录失败：%1").arg(static_cast<unsigned int>(code), 8, 16, QChar('0'));
}

QString SealFailure(int code, const QString& otherwise)
{
    const QString text = Of(code);
    return text.isEmpty() ? otherwise : U("签章失败：") + text;
}

}  // namespace KeyErrorText
