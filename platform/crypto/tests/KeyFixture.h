// Fixture of the encryption, administration and signature tests: a
// temporary key root with an RSA and an SM2 key, engines and a key box.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ScopedEnv.h"
#include "TBuffer.h"
#include "TestKeys.h"
#include "tirvo_crypto.h"

namespace keyfix {

using tc::Bytes;

constexpr const char* kPin = "12345678";
constexpr const char* kSoPin = "86427531";
inline const unsigned char* Id() { return (const unsigned char*)"1234567812345678"; }

// Copies the range from GetData() up to GetLength() bytes on, so the result stays valid after b is
// gone.
inline Bytes ToBytes(const TCommon::TBuffer& b)
{
    return Bytes(b.GetData(), b.GetData() + b.GetLength());
}

// Runs a shell command in dir; fails the test when it exits nonzero.
inline std::string Sh(const std::string& dir, const std::string& cmd)
{
    std::string out;
    // Only dir is quoted; cmd reaches the shell as written, so pipes and redirections in it work.
    // The && keeps cmd from running in the wrong folder when cd fails.
    int rc = testkeys::Run("cd " + testkeys::Quote(dir) + " && " + cmd, &out);
    EXPECT_EQ(0, rc) << cmd << "\n" << out;
    return out;
}

class KeyFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.Path() + "/keys";
        work = dir.Path();
        testkeys::MakeKey(root, "RSA", "RSA1");
        testkeys::MakeKey(root, "SM2", "SM21");
        // Set ahead of the library calls below, so that they run with the temporary root and its
        // two keys already in place.
        env.Set("TIRVO_KEY_ROOT", root);
        env.Unset("TIRVO_CRYPTO_FAIL");
        ASSERT_EQ(0, TIRVO_CRYPTO::InitEngines());
        box = TIRVO_CRYPTO::CreateKeyBox();
        ASSERT_NE(nullptr, box);
        ASSERT_EQ(0, TIRVO_CRYPTO::EnumUKeys(box));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the box goes while the engines are still up.
        TIRVO_CRYPTO::DestroyKeyBox(box);
        TIRVO_CRYPTO::UnintEngines();
        unsetenv("TIRVO_CRYPTO_FAIL");
    }
    // Searches the enumerated keys by serial, such as "SM21" from SetUp. An unknown serial records
    // a failure without ending the test, and yields nullptr.
    TIRVO_CRYPTO::IKeyObject* Key(const std::string& serial)
    {
        unsigned n = 0;
        TIRVO_CRYPTO::GetUKeyCount(box, &n);
        for (unsigned i = 0; i < n; ++i)
            if (serial == TIRVO_CRYPTO::GetUKey(box, i)->GetKeySerialNumber())
                return TIRVO_CRYPTO::GetUKey(box, i);
        ADD_FAILURE() << "no key " << serial;
        return nullptr;
    }
    TIRVO_CRYPTO::IKeyObject* LoggedIn(const std::string& serial, const char* pin = kPin)
    {
        TIRVO_CRYPTO::IKeyObject* k = Key(serial);
        unsigned retries = 0;
        EXPECT_EQ(0, k->Login(pin, &retries));
        return k;
    }
    Bytes CurrentCert(TIRVO_CRYPTO::IKeyObject* k, unsigned usage)
    {
        TCommon::TBuffer b;
        EXPECT_EQ(0, k->GetCurrentCertificate(usage, &b));
        return ToBytes(b);
    }
    std::string Path(const std::string& name) const { return work + "/" + name; }

    // Members are destroyed in reverse order, so being declared first makes the folder outlive
    // env.
    testkeys::TempDir dir;
    ScopedEnv env;  // restored before the folder goes
    std::string root, work;
    // Starts null because gtest runs TearDown even when an ASSERT ends SetUp before the box is
    // created.
    void* box = nullptr;
};

} // namespace keyfix
