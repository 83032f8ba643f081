// Small readers of PDF values shared by the checks of what changed after a
// signature. A document argument resolves references in that document.
#ifndef KX_PDF_VALUE_H
#define KX_PDF_VALUE_H

#include <podofo/podofo.h>

#include <initializer_list>
#include <string>

class CKXPdfValue {
public:
    // The object a reference names (NULL when missing); any other value as is.
    static const PoDoFo::PdfObject* Resolve(const PoDoFo::PdfObject* obj, PoDoFo::PdfMemDocument& doc);
    // The resolved value of `key` of a dictionary; NULL for anything else.
    static const PoDoFo::PdfObject* Key(const PoDoFo::PdfObject* dict, const char* key, PoDoFo::PdfMemDocument& doc);
    static bool NameIs(const PoDoFo::PdfObject* value, const char* name);
    static bool TypeIs(const PoDoFo::PdfObject* obj, const char* type, PoDoFo::PdfMemDocument& doc);
    // The reference held directly under `key`; an empty one otherwise.
    static PoDoFo::PdfReference RefOf(const PoDoFo::PdfObject* dict, const char* key);
    // The value written out compactly; empty for NULL.
    static std::string Text(const PoDoFo::PdfObject* obj);
    // The stream bytes as stored (filters not applied); empty without a stream.
    static std::string RawStream(const PoDoFo::PdfObject* obj);
    // Keys of either dictionary, but `except`, hold the same values.
    static bool SameKeysExcept(const PoDoFo::PdfObject* a, const PoDoFo::PdfObject* b,
                               std::initializer_list<const char*> except);
    // Every key of the dictionary is one of `keys` (false for a non-dictionary).
    static bool OnlyKeys(const PoDoFo::PdfObject* dict, std::initializer_list<const char*> keys);
    // A metadata stream whose decoded bytes are a well-formed XMP packet.
    static bool IsXmpStream(const PoDoFo::PdfObject* obj, PoDoFo::PdfMemDocument& doc);
    // The trailer's "Info" when the object library made it up on loading
    // (the file has none); an empty reference otherwise.
    static PoDoFo::PdfReference InventedInfo(PoDoFo::PdfMemDocument& doc);
    // The permission level (1 to 3) of the document's certification
    // signature (the catalog's "Perms" "DocMDP"), 0 when not certified;
    // `signature` gets that signature's dictionary.
    static int CertificationLevel(PoDoFo::PdfMemDocument& doc, const PoDoFo::PdfObject** signature = nullptr);
    // A signature value dictionary other than a document time stamp (one
    // whose sub-filter is "ETSI.RFC3161", whatever its "Type" says).
    static bool IsApprovalOrCertification(const PoDoFo::PdfObject* obj, PoDoFo::PdfMemDocument& doc);
};

#endif
