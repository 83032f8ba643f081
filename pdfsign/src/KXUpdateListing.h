// Tells whether the updates after a signed revision hold only what their
// cross-reference sections list, so that a reader rebuilding the file by
// scanning its objects and the object library, which reads the sections,
// see the same document.
#ifndef KX_UPDATE_LISTING_H
#define KX_UPDATE_LISTING_H

#include <podofo/podofo.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "PdfRevisionScan.h"

class CKXStrictUpdates;

class CKXUpdateListing {
public:
    // `device` reads the same `size` bytes as `data`; both must outlive the object.
    CKXUpdateListing(const char* data, size_t size, const PoDoFo::PdfRefCountedInputDevice& device);
    ~CKXUpdateListing();

    // True when every update after `signedEnd` is a section of the
    // cross-reference chain whose entries are all in use or free (stream
    // entry types 0 to 2), every "N G obj" of the update is listed there at
    // its offset, and every entry in use names an object with its header.
    // Sections are read, and each update checked, once for all the
    // signatures of the file.
    bool ListsWhatItHolds(size_t signedEnd);
    // Some object of an update after `signedEnd`, or one that an object
    // stream of it holds, names a key twice. Each object is scanned from its
    // own header, so that stream data before it cannot hide it; each is
    // judged once for all the signatures of the file. The object library
    // drops object streams once read, so they are read again from the file;
    // `owner` resolves their lengths.
    bool LaterObjectsRepeatKeys(size_t signedEnd, PoDoFo::PdfVecObjects* owner);
    // Every update after `signedEnd` is written as the grammar writes it,
    // so that every reader reads it alike and none has to repair it
    // (CKXStrictUpdates); `owner` is the whole file's objects.
    bool ReadsStrictly(size_t signedEnd, PoDoFo::PdfVecObjects* owner);
    // Some object or trailer that readers take from a cross-reference
    // section after `signedEnd`, read at the offset the section gives it,
    // names a key twice: stream data that a scan cannot measure hides
    // nothing from this. Entries a section up to `signedEnd` already
    // lists at the same offset are the signed revision's own.
    bool ListedObjectsRepeatKeys(size_t signedEnd, PoDoFo::PdfVecObjects* owner);
    // Some dictionary in the bytes from `from` on names a key twice, as one
    // scan from there reads them.
    bool RepeatsKeysAfter(size_t from);
    // Where each revision ends along the cross-reference chain, in file order.
    std::vector<size_t> Ends();
    // True when the object reads the bytes `data` of `size`.
    bool Reads(const char* data, size_t size) const { return data == m_data && size == m_size; }

    // An entry of type 2 of a stream section.
    struct Held {
        long long stream;  // the object stream's number
        long long index;   // the object's place in it
    };
    // A section of the chain with the entries of its streams read.
    struct Read {
        PoDoFo::PdfRevisionScan::Section section;
        bool readable;
        std::map<long long, Held> compressed;  // a stream section's entries of type 2
    };

private:
    const std::vector<Read>& Sections();
    std::vector<PoDoFo::PdfRevisionScan::Section> Chain();
    void Complete(size_t signedEnd);
    bool ReadStreamSection(size_t at, Read* read);
    bool UpdateListed(const PoDoFo::PdfRevisionScan::Section& section, size_t from) const;
    bool ObjectRepeatsKeys(size_t offset, size_t until, PoDoFo::PdfVecObjects* owner) const;
    // The objects an object stream at `offset` holds name a key twice.
    bool HeldObjectsRepeatKeys(size_t offset, PoDoFo::PdfVecObjects* owner) const;
    // Notes once per file the first section listing each entry.
    void NoteFirstListings();
    bool JudgedAt(size_t offset, PoDoFo::PdfVecObjects* owner);
    bool SectionRepeatsKeys(const PoDoFo::PdfRevisionScan::Section& section, PoDoFo::PdfVecObjects* owner);
    // Every "N G obj" from `from` on, as one scan from there finds them.
    std::vector<PoDoFo::PdfRevisionScan::Definition> DefinitionsAfter(size_t from);
    // The revision ends after `at`, relative to `base`.
    std::vector<size_t> StopsAfter(size_t at, size_t base);

    const char* m_data;
    size_t m_size;
    PoDoFo::PdfRefCountedInputDevice m_device;
    PoDoFo::PdfRevisionScan m_scan;
    std::vector<Read> m_sections;
    bool m_sectionsRead = false;
    bool m_partial = false;  // the first section's entries kept only in part
    bool m_whole = false;    // every entry kept
    std::map<std::pair<size_t, size_t>, bool> m_listed;  // by (section, first byte of its update)
    std::map<std::pair<size_t, size_t>, bool> m_repeats;  // by (object's first byte, the next object's)
    // Scans from a signed revision's end or a revision end on reach a later
    // revision end in the state a scan starting there has: each piece
    // between such points is read once for all the signatures.
    struct Piece {
        std::vector<PoDoFo::PdfRevisionScan::Definition> defs;
        size_t next;  // where the scan reads as one from there
    };
    std::map<size_t, Piece> m_definitionsFrom;
    std::map<size_t, bool> m_repeatsFrom;
    bool m_firstListedRead = false;
    // The end of the first section listing (number, offset).
    std::map<std::pair<long long, size_t>, size_t> m_firstListed;
    std::map<size_t, bool> m_judgedAt;  // by offset read from
    std::map<size_t, bool> m_trailerJudged;  // by the table's offset
    std::unique_ptr<CKXStrictUpdates> m_strictness;
};

#endif
