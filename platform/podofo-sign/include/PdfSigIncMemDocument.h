#ifndef PDF_SIG_INC_MEM_DOCUMENT_H
#define PDF_SIG_INC_MEM_DOCUMENT_H

#include <podofo/podofo.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <istream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "PdfByteBlock.h"
#include "PdfFileDocument.h"
#include "PdfMemoryBuf.h"
#include "PdfSigIncSignatureField.h"
#include "PdfXRefNarrower.h"

namespace PoDoFo {

// A PDF held as its bytes (one copy) and parsed for incremental update.
// One update is made by Initialize(), the field and widget calls, then
// Write() and Unintialize(). Failures throw PdfError.
class PdfSigIncMemDocument {
public:
    // Largest document accepted (offsets and lengths stay in 32 bits).
    static const size_t kMaxDocumentBytes = 0xFFFFFFFFu;

    explicit PdfSigIncMemDocument(const char* path);
    PdfSigIncMemDocument(const char* data, size_t len);
    // Takes `len` bytes at `data`, a block from malloc that the document
    // frees: no copy is made. When the constructor throws, the bytes are
    // left unchanged with the caller.
    struct AdoptBytes {};
    PdfSigIncMemDocument(char* data, size_t len, AdoptBytes);
    ~PdfSigIncMemDocument();
    PdfSigIncMemDocument(const PdfSigIncMemDocument&) = delete;
    PdfSigIncMemDocument& operator=(const PdfSigIncMemDocument&) = delete;

    PdfMemDocument* m_pMemDoc;                    // parsed document
    PdfSigIncSignatureField* m_pSignatureField;   // settings of the next signature

    int GetPageCount() const;
    // NULL when the page does not exist or cannot be read.
    PdfPage* GetPage(int index) const;
    // False when the page is known, from its bytes, to have no "Annots".
    bool PageMayHoldAnnots(int index) const;

    size_t GetFileSize() const { return m_size; }
    const char* GetFileData() const { return m_block.Data(); }
    // The loaded bytes for a change the caller undoes before any other call;
    // an update written by UpdateDevice follows them.
    char* GetFileBytes() { return m_block.Data(); }
    // Seekable input over the loaded bytes.
    std::istream& GetFileRef() { return m_stream; }
    // A device over the loaded bytes (shares them; valid while the document lives).
    PdfRefCountedInputDevice GetContentDevice() const;
    // Copies all bytes; false (and *len = size) when buf is too small.
    bool ReadFileContent(unsigned char* buf, unsigned int* len) const;
    // Copies range 1 then range 2 of byteRange (offset, length, offset,
    // length); false when a range lies outside the bytes.
    bool ReadForVerify(unsigned char* buf, const pdf_int64 byteRange[4]) const;

    // The revision made of the first `end` bytes, parsed on its own. It
    // reads the loaded bytes in place: it must not outlive this document.
    struct Revision {
        Revision(const char* data, size_t len);
        ~Revision();
        PdfMemoryStream stream;
        PdfRefCountedInputDevice device;
        PdfMemDocument* doc;
    };
    std::unique_ptr<Revision> ParseRevision(size_t end);
    // The same revision holding only what it does not hold as the loaded
    // document does, whose objects it finds for the rest
    // (PdfFileDocument::LoadRevision): its cost follows what later updates
    // changed, not the document's size. Null where it cannot be read so
    // (the caller then parses it); it must not outlive this document's parse.
    std::unique_ptr<Revision> ShareRevision(size_t end);

    // An update written now loads again. A document of plain tables loads
    // with any number of sections; one the object library loads itself
    // (cross-reference streams, encryption, ...) only with as many as its
    // reader, which goes one level deeper for each, follows.
    bool TakesAnotherUpdate() const;

    // Starts a new update on the unchanged document.
    void Initialize();
    // A device writing after the loaded bytes, in the same block (owned by
    // the caller, valid while the document lives and is not reopened);
    // `room` is the expected size of the update.
    PdfOutputDevice* UpdateDevice(size_t room);
    // Writes the update through `device`, which must stand at the end of the
    // loaded bytes and report offsets after them (UpdateDevice's does).
    void Write(PdfSignOutputDevice* device);
    // The first `size` bytes of the block (the loaded ones with a finished
    // update, or fewer) become the document, parsed anew.
    void Reopen(size_t size);
    // Drops what the update changed in memory (parses the bytes again).
    void Unintialize();
    // Drops the update and the parse; the next Unintialize parses again.
    void DropParse();

    // The beacon stands for the signature contents; not owned.
    void SetSignatureBeacon(const PdfData* beacon);
    // Written as the value of "ByteRange" until the range is known.
    void SetByteRangePlaceholder(const std::string& placeholder);
    void SetSignatureFieldForSM2(bool sm2) { m_bSM2 = sm2; }
    bool GetSignatureFieldForSM2() const { return m_bSM2; }
    // Object number of the update's signature dictionary; 0 when none.
    int GetSignObjectID() const;

    // Appearance showing part `part` of `parts` of the picture upright on the page.
    int CreateAppearanceImg(PdfPage* page, int part, int parts);
    PdfXObject* GetAppearanceObject(int index) const;
    int GetAppearanceCount() const { return static_cast<int>(m_appearances.size()); }

    // A widget of the update's signature showing `appearance` with its top-left
    // corner at (x, y) points from the top-left of the crop box; returns its number.
    int CreateSignField(PdfPage* page, PdfXObject* appearance, int x, int y);
    // True when widget `field` lies inside the page's crop box.
    bool IsSignFieldInPage(PdfPage* page, int field) const;
    // Lists widget `field` in the page's annotations too.
    void PageReferenceField(PdfPage* page, int field);
    int GetSignFieldCount() const { return static_cast<int>(m_widgets.size()); }
    PdfReference GetSignFieldReference(int field) const;

    // An empty signature field of w x h points at (x, y).
    void CreateUnSignedField(PdfPage* page, int x, int y, int w, int h, const char* name);
    // Gives an existing unsigned field the update's signature and the appearance.
    void UnsignedFieldSign(PdfReference& field, PdfXObject* appearance, bool printable);
    // Takes a widget out of the form's field list.
    void RemoveSignField(PdfReference& field);
    // Takes a widget out of the page's annotations.
    void RemoveSignFieldFromPage(PdfPage* page, PdfReference& field);

private:
    struct Appearance {
        PdfXObject* xobject;
        double width;   // on the page
        double height;
    };
    struct Widget {
        PdfObject* object;
        PdfRect rect;
    };
    void Open();
    void Parse();
    // The pages in order: 8 bytes and a bit each, and the chain of page
    // tree nodes of each only where the tree has more than one.
    struct PageList {
        std::vector<PdfObject*> objects;
        std::vector<uint32_t> chains;  // empty while every page is in chain 0
        std::vector<bool> annots;      // it may have "Annots"
        void Add(PdfObject* object, size_t chain, bool mayHoldAnnots);
        size_t Chain(size_t index) const { return chains.empty() ? 0 : chains[index]; }
        size_t size() const { return objects.size(); }
        bool empty() const { return objects.empty(); }
        void clear();
    };
    // The pages in order, read once from a plain page tree.
    void ReadPages() const;
    bool PlainPageNode(PdfObject* node, std::deque<PdfObject*>* parents, std::set<PdfObject*>* seen,
                       PageList* pages, std::vector<std::deque<PdfObject*>>* chains) const;
    // The keys of `obj` read from the loaded bytes; false when it is not a
    // dictionary written plainly there.
    bool KeysOf(PdfObject* obj, std::map<std::string, std::string>* keys) const;
    // The table of the update just written, its short gaps closed.
    void CompactXRef(PdfSignOutputDevice* device);
    // The parser's stream follows the block after it moved.
    void BlockMoved();
    // Loads for update; an encrypted document that opens without a user
    // password is loaded for reading only (doc may be replaced).
    static void LoadInto(PdfMemDocument*& doc, const PdfRefCountedInputDevice& device);
    // The first `len` bytes loaded by this layer's loader (null: the library
    // is to load them), older trailers parsed once for all revisions.
    PdfFileDocument* LoadOwn(const char* data, size_t len, const PdfRefCountedInputDevice& device);
    void ResetUpdate();
    PdfObject* EnsureSignatureObject();
    PdfObject* EnsureImageObject();
    PdfObject* EnsureFieldsArray();
    void AddToPageAnnots(PdfPage* page, const PdfReference& ref);
    PdfRect PageBox(PdfPage* page) const;
    // w x h points at (x, y) from the top-left of the page box, in page space.
    PdfRect RectFromTop(PdfPage* page, double x, double y, double w, double h) const;
    // A signature widget at `rect` listed in the form and on the page.
    PdfObject* CreateWidget(PdfPage* page, const PdfRect& rect);
    static PdfDictionary AppearanceDictionary(PdfXObject* appearance);
    void MarkSigned();

    // The loaded bytes, then room for an update written after them.
    PdfByteBlock m_block;
    size_t m_size;
    // Cross-reference streams shown to PoDoFo narrowed while it parses.
    std::vector<PdfXRefNarrower::Patch> m_narrowed;
    std::unique_ptr<PdfMemoryBuf> m_buf;
    std::istream m_stream;
    PdfRefCountedInputDevice* m_pDevice;

    const PdfData* m_pBeacon;
    std::string m_placeholder;
    bool m_bSM2;
    PdfObject* m_pSignObj;
    PdfObject* m_pImageObj;
    std::vector<Appearance> m_appearances;
    std::vector<Widget> m_widgets;
    // Every page, when the tree is plain; empty to use the library's lookup.
    mutable PageList m_pages;
    mutable std::map<size_t, std::unique_ptr<PdfPage>> m_madePages;  // by index, made when first asked for
    mutable std::vector<std::deque<PdfObject*>> m_parents;  // from the root down
    mutable bool m_pagesRead = false;
    // The list is made on first use, possibly while another thread lists signatures.
    mutable std::mutex m_pagesLock;
    // Older trailers parsed by the loads of this file's revisions.
    PdfFileDocument::Trailers m_trailers;
    std::mutex m_trailersLock;
};

}  // namespace PoDoFo

#endif
