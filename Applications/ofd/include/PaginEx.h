// libPaginEx: opens OFD packages, reads their model, lists, verifies and adds
// seal signatures, and saves. Reached only through CreatePaginEx /
// DestroyPaginEx and the interface below; no call throws.
//
// Units: millimetres in page coordinates (origin top-left, y down); page
// indexes are 0-based positions in the first document's page list; a
// signature ID is the number the library gives its entry in the signature
// list (Signatures_Signature::ID), unique within the list.
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVector>

#include <ctime>

#include "OFDTypes.h"

#define PAGINEX_API __attribute__((visibility("default")))

// Passed unchanged to the cryptography library as its digest type.
enum OFD_DIGEST_MODE { OFD_DIGEST_SHA1 = 0, OFD_DIGEST_SHA256 = 1, OFD_DIGEST_SM3 = 2 };

// Implemented by the caller; called on the thread of the triggering call.
class IOfdEvent {
public:
    // After the new Signature.xml is written: put the signature value into
    // signedValue and return 0; anything else fails the signing.
    // signaturePath is its package location ("/Doc_0/Signs/Sign_0/Signature.xml").
    virtual int OnSign(unsigned mode, const QString& signaturePath, const QByteArray& signatureXml,
                       QByteArray& signedValue) = 0;
    // digestsOk: every covered file still has its recorded digest and the
    // entry holds (see VerifySignature). Return 0
    // when the signature is valid.
    virtual int OnVerify(int signId, bool digestsOk, const QByteArray& signatureXml,
                         const QByteArray& signedValue) = 0;
};

class IPaginEx {
public:
    // True when the package's OFD.xml was read. A package that is no safe
    // zip (names leaving the folder, links, too many or too large entries)
    // is refused. Another open package is closed first. Every open of one
    // package reads the same model: resource files are read one after the
    // other, every PublicRes in the order the document lists them, then
    // every DocumentRes; of definitions sharing an ID (resources of one kind,
    // template pages) the first is used. What the budget leaves out is the
    // same on every open.
    virtual bool Open(const QString& path) = 0;
    // Frees the model and removes the unpacked files and the working copy.
    virtual void Close() = 0;
    // As Open, from a whole package in memory; no working copy is made, so
    // signing and SaveFile need a package opened with Open.
    virtual bool OpenStream(const QByteArray& zip) = 0;
    // Pages of the first document; -1 when nothing (or no document) is open.
    virtual int GetPageCount() = 0;
    // Width and height in mm; (-1, -1) when the page does not exist.
    virtual QSizeF GetPageSize(int page) = 0;
    // The event sink's verdict on exactly the entry with that ID, given
    // whether the covered files' digests match and the entry holds: it lists
    // files, the document file among them, and no other entry stands at its
    // locations or is the one its value names.
    virtual bool VerifySignature(int signId) = 0;
    virtual int GetSignatureCount() = 0;
    virtual int GetSignatureID(int index) = 0;        // -1 when none
    virtual time_t GetSignatureTime(int index) = 0;   // UTC seconds; 0 when none
    // The model root, owned by the instance; null when closed.
    virtual OFD* GetOFD() = 0;
    virtual bool SignSingle(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, int page,
                            QPointF topLeft) = 0;
    virtual bool SignBatch(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, int firstPage,
                           int lastPage, QPointF topLeft) = 0;
    virtual bool SignDiffPos(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize,
                             QVector<int>& pages, QVector<QPointF>& positions) = 0;
    // A cross-page seal whose slices lie flush against one edge of each
    // page: side 0 the left edge, any other value the right edge.
    virtual bool SignPaging(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, int firstPage,
                            int lastPage, double top, int perGroup, int side = 1) = 0;
    // Copies the working copy to path; never overwrites an existing file.
    // On failure errno tells why.
    virtual bool SaveFile(const QString& path) = 0;
    // Decodes the seal picture of a signature into its SignedInfo's SealImage.
    virtual bool ParserESeal(int signId) = 0;
    // The page object (owned by the model); null when it does not exist or load.
    virtual Page* GetPage(int page) = 0;
    // Reads the templates and layers of the page's file into its page object
    // (anew, when they were read before). What they keep counts towards the
    // document's budget until ReleasePageContent or Close: content read is
    // never released behind the caller's back (it may hold pointers into
    // it). A caller that reads page after page and keeps none of them must
    // release each page it is done with; one that does not gets the later
    // pages of a long document cut by the budget, and BudgetMessages says so.
    virtual void ReadPageContent(int page) = 0;
    // Frees the templates and layers of the page object, giving back what
    // they took from the document's budget; the page object, its area and ID
    // stay. Pointers into the freed content are invalid after the call.
    virtual void ReleasePageContent(int page) = 0;
    // The package locations ("/Doc_0/...") of the files the document loads
    // that the signature with that ID does not list (missing files aside),
    // with the locations several files match and the files that define an
    // ID another definition repeats (listed or not: which definition a
    // reader takes is not settled), sorted; empty for an unknown ID.
    virtual QStringList UncoveredFiles(int signId) = 0;
    // One text for each of the open document's limits (pages, objects,
    // characters, decoded pixels, unpacked bytes, file structure) that left
    // content out, then one for each location several files match and each
    // file defining a repeated ID.
    virtual QStringList BudgetMessages() = 0;
    virtual ~IPaginEx() {}
};

// A new instance bound to event (may be null: reading only).
extern "C++" PAGINEX_API IPaginEx* CreatePaginEx(IOfdEvent* event);
// Deletes the instance (its files go with it) and sets p to null.
extern "C++" PAGINEX_API void DestroyPaginEx(IPaginEx*& p);
