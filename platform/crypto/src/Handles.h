// Registry of the opaque handles handed out (key boxes, seal collections,
// streaming contexts), so that an unknown or stale pointer gives
// TC_ERR_BAD_HANDLE instead of a crash. Kinds from 100 up are free for
// further contexts.
#pragma once

namespace tc {

enum HandleKind {
    H_KEYBOX = 1,
    H_SEALS,
    H_SIGN_P1,
    H_SIGN_P7,
    H_DIGEST,
    H_VERIFY_P1,
    H_VERIFY_P7,
    H_FREE_FROM = 100
};

void RegisterHandle(void* h, int kind);
bool HasHandle(void* h, int kind);
// Removes the handle; false when it was not registered with that kind.
bool TakeHandle(void* h, int kind);

} // namespace tc
