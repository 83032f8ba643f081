/*
 * Builds one signing environment for the whole test program and offers helpers that write and sign
 * PDFs. Before the first test, SignerEnvironment fills the shared g: directories and environment
 * variables first, then two software keys on disk, then the key box, the logins and the seals.
 * Tests take a key and its seal from g, pack them with Param, and let SignTo sign, reload and
 * store the result under g.work. The pointers in g can be used only between SetUp and TearDown.
 */
#include "SignerFixture.h"

#include <QDir>
#include <QFile>
#include <QVector>

#include <memory>

#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "SoftKeyFixture.h"
#include "SysConfig.h"
#include "TBuffer.h"
#include "TLog.h"
#include "TestPdf.h"

using namespace TIRVO_CRYPTO;

SignerEnv g;

namespace {

// Used both to make the keys and to log in to them, so the two uses cannot drift apart.
const char kPin[] = "11111111";


// Compares serials as text and returns null when none matches. The key still belongs to the box,
// so callers do not release it.
IKeyObject* FindKey(const char* serial)
{
    unsigned int count = 0;
    GetUKeyCount(g.box, &count);
    for (unsigned int i = 0; i < count; ++i) {
        IKeyObject* key = GetUKey(g.box, i);
        if (key && QString(serial) == key->GetKeySerialNumber())
            return key;
    }
    return nullptr;
}

// The list stored in *seals is what TearDown releases; the returned seal is an entry of it and
// must not be used afterwards. KXGetSealObject reads *seals, so it runs only once KXReadSeals has
// returned 0.
IKXSealInfo* FirstSeal(IKeyObject* key, void** seals)
{
    IKXSealInfo* seal = nullptr;
    if (KXReadSeals(key->GetKeyType(), key, seals) != 0 || KXGetSealObject(*seals, 0, &seal) != 0)
        return nullptr;
    return seal;
}

} // namespace

// Needs g.dir. The file is closed before Load so that buffered bytes are on disk when it is read.
// A failed ASSERT leaves only this function, not the calling test.
void LoadSettings(const QByteArray& ini)
{
    QString path = g.dir->filePath("default.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(ini);
    f.close();
    SysConfig::Instance()->Load(path);
}

class SignerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g.dir = new QTemporaryDir();
        ASSERT_TRUE(g.dir->isValid());
        QString root = g.dir->filePath("keys");
        g.work = g.dir->filePath("work");
        for (const char* sub : {"keys", "work", "tmp", "config"})
            QDir(g.dir->path()).mkpath(sub);
        // Set before InitEngines and EnumUKeys, since neither call is given a path.
        m_env = std::make_unique<ScopedEnv>();
        m_env->Set("TIRVO_KEY_ROOT", QFile::encodeName(root).toStdString());
        m_env->Set("TMPDIR", QFile::encodeName(g.dir->filePath("tmp")).toStdString());
        m_env->Set("XDG_CONFIG_HOME", QFile::encodeName(g.dir->filePath("config")).toStdString());
        TCommon::TLogger::SetLogFilePath(QFile::encodeName(g.dir->filePath("log/")).constData());

        QString red = SoftKeyFixture::MakeSealPicture(g.dir->path(), "red", QColor(220, 0, 0), 200);
        ASSERT_FALSE(SoftKeyFixture::MakeKey(root, "rsa", kPin, "RSA Signer", "RSA01").isEmpty());
        ASSERT_TRUE(SoftKeyFixture::AddSeal(root, "RSA01", red, "RSA seal", 40, 40));
        ASSERT_FALSE(SoftKeyFixture::MakeKey(root, "sm2", kPin, "SM2 Signer", "SM201").isEmpty());
        ASSERT_TRUE(SoftKeyFixture::AddSeal(root, "SM201", red, "SM2 seal", 40, 40));

        // The keys and seals must exist on disk by now, because FindKey sees only what EnumUKeys
        // has found.
        ASSERT_EQ(InitEngines(), 0);
        g.box = CreateKeyBox();
        ASSERT_EQ(EnumUKeys(g.box), 0);
        g.rsa = FindKey("RSA01");
        g.sm2 = FindKey("SM201");
        ASSERT_TRUE(g.rsa && g.sm2);
        unsigned int tries = 0;
        ASSERT_EQ(g.rsa->Login(kPin, &tries), 0);
        ASSERT_EQ(g.sm2->Login(kPin, &tries), 0);
        // pdfsig reads "adbe.pkcs7.sha1" only with SHA-1 as the PKCS#7 digest,
        // which the RSA-SHA1 algorithm gives.
        ASSERT_EQ(g.rsa->SetCurrentAlgorithm(KEY_ALG_RSA_SHA1), 0);
        g.rsaSeal = FirstSeal(g.rsa, &g.rsaSeals);
        g.sm2Seal = FirstSeal(g.sm2, &g.sm2Seals);
        ASSERT_TRUE(g.rsaSeal && g.sm2Seal);
        LoadSettings("");
    }
    void TearDown() override
    {
        // Undone in reverse: the seal lists go before the box whose keys they were read from, and
        // the engines after both. The directory goes last, as deleting it removes the key files.
        KXReleasesSeals(g.rsaSeals);
        KXReleasesSeals(g.sm2Seals);
        DestroyKeyBox(g.box);
        UnintEngines();
        m_env.reset();
        delete g.dir;
    }

private:
    std::unique_ptr<ScopedEnv> m_env;
};
// Runs during static initialisation, so linking this file is enough to get the environment.
// GoogleTest takes ownership of the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SignerEnvironment);

QString WritePdf(const QString& name, const QByteArray& bytes)
{
    QString path = g.work + "/" + name;
    EXPECT_TRUE(TestPdf::Write(path, bytes));
    return path;
}

// Default pages measure 595 x 842 points and have no boxes, so their content streams are empty.
QString BlankPdf(const QString& name, int pages)
{
    return WritePdf(name, TestPdf::Make(QVector<TestPage>(pages)));
}

sign_param Param(int type, int p1, int p2, int p3, int p4, int cross, IKeyObject* key, IKXSealInfo* seal)
{
    // A cross-page seal's edge is judged from the click, taken at the point given.
    sign_param p = {type, p1, p2, p3, p4, cross, key, seal, p3, p4};
    return p;
}

// Signs, reloads and writes the signed bytes to name; empty on failure.
QString SignTo(DocSignServer& signer, const sign_param& param, const QString& name)
{
    // Only a failed signature gives an empty path. A failed reload or read marks the test as
    // failed but still goes on to write the file.
    unsigned int code = signer.SignDocumet(param);
    EXPECT_EQ(code, 0u) << signer.m_strMessage.toStdString();
    if (code != 0)
        return QString();
    EXPECT_EQ(signer.ReloadFile(), 0u);
    TCommon::TBuffer bytes;
    EXPECT_EQ(signer.GetFileContent(&bytes), 0u);
    return WritePdf(name, QByteArray(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength()));
}

