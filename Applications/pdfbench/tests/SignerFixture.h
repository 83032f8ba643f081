// Shared set-up of the signer tests: a temporary key root with an RSA and an
// SM2 software key (each logged in, with one 40 mm seal), a private TMPDIR
// and settings, and helpers that sign and write PDFs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "DocSignServer.h"

struct SignerEnv {
    QTemporaryDir* dir = nullptr;
    QString work;
    void* box = nullptr;
    TIRVO_CRYPTO::IKeyObject* rsa = nullptr;
    TIRVO_CRYPTO::IKeyObject* sm2 = nullptr;
    void* rsaSeals = nullptr;
    void* sm2Seals = nullptr;
    TIRVO_CRYPTO::IKXSealInfo* rsaSeal = nullptr;
    TIRVO_CRYPTO::IKXSealInfo* sm2Seal = nullptr;
};
extern SignerEnv g;

const int kSealPoints = 113;  // 40 mm in points

// Replaces default.ini with these bytes and loads it.
void LoadSettings(const QByteArray& ini);
QString WritePdf(const QString& name, const QByteArray& bytes);
QString BlankPdf(const QString& name, int pages);
sign_param Param(int type, int p1, int p2, int p3, int p4, int cross, TIRVO_CRYPTO::IKeyObject* key,
                 TIRVO_CRYPTO::IKXSealInfo* seal);
// Signs, reloads and writes the signed bytes to name; empty on failure.
QString SignTo(DocSignServer& signer, const sign_param& param, const QString& name);
