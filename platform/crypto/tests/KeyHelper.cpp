// Second process of the PIN tests: one PIN operation on a key of a key root.
//   crypto_key_helper ROOT SERIAL login PIN | modify OLD NEW | unlock SOPIN NEWPIN
//                     | cert - | seals -
// Prints "rc=<hex> retries=<n> (<error text>)"; for seals, n is their count. It links only the shared
// library, so every call it makes must be exported there (ErrorText too).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TBuffer.h"
#include "tirvo_crypto.h"

using namespace TIRVO_CRYPTO;

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    setenv("TIRVO_KEY_ROOT", argv[1], 1);
    if (InitEngines() != 0)
        return 3;
    void* box = CreateKeyBox();
    EnumUKeys(box);
    unsigned n = 0;
    GetUKeyCount(box, &n);
    IKeyObject* key = nullptr;
    for (unsigned i = 0; i < n; ++i)
        if (strcmp(GetUKey(box, i)->GetKeySerialNumber(), argv[2]) == 0)
            key = GetUKey(box, i);
    int rc = -1;
    unsigned retries = 99;
    std::string op = argv[3];
    if (key && op == "login")
        rc = key->Login(argv[4], &retries);
    else if (key && op == "modify" && argc > 5)
        rc = key->ModifyUserPin(argv[4], argv[5], &retries);
    else if (key && op == "unlock" && argc > 5)
        rc = key->UnlockUserPin(argv[4], argv[5]);
    else if (key && op == "cert") {
        TCommon::TBuffer der;
        rc = key->GetCurrentCertificate(1, &der);
    } else if (key && op == "seals") {
        void* seals = nullptr;
        if ((rc = KXReadSeals(0, key, &seals)) == 0) {
            KXGetSealCount(seals, &retries);
            KXReleasesSeals(seals);
        }
    }
    printf("rc=%x retries=%u (%s)\n", (unsigned)rc, retries, ErrorText(rc));
    DestroyKeyBox(box);
    UnintEngines();
    return key ? 0 : 4;
}
