// Judges whether the updates after a signature are written as the PDF
// grammar writes them, so that every reader reads them alike and none has
// to repair or rebuild anything: what a reader would mend is a change.
#ifndef KX_STRICT_UPDATES_H
#define KX_STRICT_UPDATES_H

#include <podofo/podofo.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KXUpdateListing.h"
#include "PdfRevisionScan.h"

class CKXStrictUpdates {
public:
    using Read = CKXUpdateListing::Read;

    // The `size` bytes that `device` and `scan` read, and the sections of
    // their chain; the scan and the sections must outlive the object.
    CKXStrictUpdates(size_t size, const PoDoFo::PdfRefCountedInputDevice& device, const PoDoFo::PdfRevisionScan& scan,
                     const std::vector<Read>& sections);

    // Every update after `signedEnd` holds nothing but strict definitions
    // and its section (PdfRevisionScan::StrictUpdate); every trailer of
    // those sections has an integer "Size" and a direct integer "Prev";
    // each object stream it holds is strict, so is every object its
    // sections list at another place than the signed revision does, and an
    // object listed in an object stream is found there; the newest
    // trailer's "Size" exceeds every number listed and its "Root" names an
    // object in use; no definition of the updates names an object the file
    // does not hold unless the signed revision's definition of that object
    // named it already. `owner` (the whole file's objects) gives indirect
    // stream lengths and the data of object streams. Each update is judged
    // once for all signatures.
    bool ReadsStrictly(size_t signedEnd, PoDoFo::PdfVecObjects* owner);

private:
    // An object stream as read strictly: the numbers of its objects in order.
    struct Stream {
        bool strict = false;
        std::vector<long long> numbers;
    };
    bool UpdateStrict(const Read& read, size_t from, PoDoFo::PdfVecObjects* owner);
    // The definition at `offset` is strict, and so is an object stream there.
    bool DefinitionStrict(size_t offset, PoDoFo::PdfVecObjects* owner);
    const Stream& ObjectStreamAt(size_t offset, PoDoFo::PdfVecObjects* owner);
    bool ListedStrictly(size_t signedEnd, PoDoFo::PdfVecObjects* owner);
    bool NewestTrailerComplete(PoDoFo::PdfVecObjects* owner);
    void NoteMissing(size_t section, const PoDoFo::PdfRevisionScan::Defined& defined, PoDoFo::PdfVecObjects* owner);
    bool NamesOnlyWhatIsHeld(size_t signedEnd);
    // Where the newest section up to `end` lists `number` in use (0: none).
    size_t ListedAt(long long number, size_t end);
    bool DecodedStream(size_t offset, PoDoFo::PdfVecObjects* owner, std::string* bytes) const;
    PoDoFo::PdfRevisionScan::LengthOf LengthOf(PoDoFo::PdfVecObjects* owner);

    size_t m_size;
    PoDoFo::PdfRefCountedInputDevice m_device;
    const PoDoFo::PdfRevisionScan& m_scan;
    const std::vector<Read>& m_sections;
    std::map<std::pair<size_t, size_t>, bool> m_strict;  // by (section, first byte of its update)
    PoDoFo::PdfRevisionScan::Dictionary m_newest;  // the newest trailer, read strictly
    std::vector<size_t> m_walked;       // definitions read in the updates, in order
    std::map<size_t, bool> m_strictAt;  // other definitions judged, by offset
    std::map<size_t, Stream> m_streams;  // object streams, by offset
    int m_newestComplete = -1;
    // Definitions read in the updates that name objects the file does not
    // hold, by section, and the references they name so.
    std::map<size_t, std::vector<size_t>> m_missing;
    std::map<size_t, std::set<std::pair<long long, long long>>> m_missingRefs;
    std::map<std::pair<long long, long long>, bool> m_held;  // whether the whole file holds a reference's object
    // Where sections list a number in use: (section end, offset), each
    // time the offset changes.
    std::map<long long, std::vector<std::pair<size_t, size_t>>> m_listings;
};

#endif
