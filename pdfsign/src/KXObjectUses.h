// Finds who uses an object: walks every object a reader reaches from the
// catalog and checks that objects allowed to change after a signature are
// referenced only from where that allowance holds.
#ifndef KX_OBJECT_USES_H
#define KX_OBJECT_USES_H

#include <podofo/podofo.h>

#include <exception>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CKXObjectUses {
public:
    // One reference an object makes, at key path `path`; `widths`: under a
    // font's width keys, where it counts as named but is not followed.
    struct Found {
        PoDoFo::PdfReference target;
        std::string path;
        bool widths;
    };
    // Where an object is referenced from: inside object `holder`, at key
    // path `key` ("D/OFF"; arrays add none). In PlacesOf's answer an empty
    // holder is the trailer; for Restrict and Also see there.
    struct Place {
        PoDoFo::PdfReference holder;
        std::string key;
    };

    // What the references of each object read from the file are, by the
    // object's offset in the file: the revisions of one file hold the same
    // bytes there, so a walk over each revision reads each object once.
    // Belongs to one file's bytes; clear it when they change.
    // References are read from the file's bytes (`data`, `size`) where the
    // object is plainly written, so that no large value (a font's width
    // array) is ever built; from the parsed object otherwise.
    struct Cache {
        std::map<PoDoFo::pdf_int64, std::vector<Found>> byOffset;
        // Where the definition read at an offset ends (0: not known).
        std::map<PoDoFo::pdf_int64, size_t> ends;
        // The text of the whole file's definition read at an offset: each
        // signed revision's own definition is compared with it.
        std::map<PoDoFo::pdf_int64, std::string> texts;
        const char* data = nullptr;
        size_t size = 0;
        // Every use reachable from "Root" of the whole file's document
        // `doc`, in the order of the walk, and how the walk ended: `deep`
        // when values nested too deep, `failure` what it threw.
        struct Uses {
            const PoDoFo::PdfMemDocument* doc = nullptr;
            std::vector<std::pair<PoDoFo::PdfReference, Place>> inOrder;
            bool deep = false;
            std::exception_ptr failure;
        } uses;
        // Drops what was read at offsets before `end` that are none of
        // `keep`: definitions that a later update replaced serve no
        // revision ending at `end` or later, and the cache would otherwise
        // hold one copy of each replaced page, form and array per signature.
        void Forget(size_t end, const std::set<PoDoFo::pdf_int64>& keep);
        // Starts over for another file's bytes.
        void For(const char* bytes, size_t length) {
            if (bytes == data && length == size) return;
            byOffset.clear();
            ends.clear();
            texts.clear();
            uses = Uses();
            data = bytes;
            size = length;
        }
    };

    // `doc` (and `cache`, when given) must stay while the object lives;
    // `wholeFile`: `doc` is the whole file the cache belongs to, whose uses
    // it then keeps for all the file's signatures.
    explicit CKXObjectUses(PoDoFo::PdfMemDocument& doc, Cache* cache = nullptr, bool wholeFile = false);

    // `target` may be referenced only from inside object `holder`, at or
    // under its key path `key` ("AP/N"; anywhere when empty, the way arrays
    // hold them); an empty holder with no key: from no object at all (the
    // trailer is not an object).
    void Restrict(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder,
                  const std::string& key = std::string());
    // One more place `target` may be referenced from; an empty holder with
    // a key: from any object, at a path whose last key is `key`.
    void Also(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder, const std::string& key);
    bool Empty() const { return m_targets.empty(); }

    // True when no object reachable from the trailer's "Root" references a
    // restricted target from anywhere but its places. Values nested deeper
    // than a fixed limit count as a use.
    bool OnlyAllowedUses() const;
    // Numbers that objects reachable from "Root" refer to but the document
    // does not hold (a reader shows them as null).
    std::set<PoDoFo::pdf_objnum> Dangling() const;
    // Every place from which an object reachable from "Root" references one
    // of `targets`, per target (a target nothing reachable references gets
    // no entry): an object that plays several roles is judged by each of
    // them. False when values nested deeper than the limit left the list
    // incomplete. A query of its own, apart from the restrictions above.
    bool PlacesOf(const std::set<PoDoFo::PdfReference>& targets,
                  std::map<PoDoFo::PdfReference, std::vector<Place>>* places) const;

private:
    // Calls `use(target, holder, path)` for every reference reachable from
    // "Root", `path` being the keys from the holder down to it; stops at the
    // first false.
    using Use = std::function<bool(const PoDoFo::PdfReference&, const PoDoFo::PdfReference&, const std::string&)>;
    bool Walk(const Use& use) const;
    // The object `ref` names as a reader finds it: that reference when the
    // document holds it, else the one it holds under the same number.
    PoDoFo::PdfReference Held(const PoDoFo::PdfReference& ref) const;
    bool ScanValue(const PoDoFo::PdfObject& value, const PoDoFo::PdfReference& holder, const std::string& key,
                   int depth, const Use& use, std::vector<PoDoFo::PdfReference>& next) const;
    bool Allowed(const PoDoFo::PdfReference& target, const PoDoFo::PdfReference& holder, const std::string& key) const;
    // ScanValue of a whole object, through the cache where it has a file offset.
    bool ScanObject(const PoDoFo::PdfObject& obj, const PoDoFo::PdfReference& ref, const Use& use,
                    std::vector<PoDoFo::PdfReference>& next) const;
    // The cache's uses of the whole file, read on first need.
    const Cache::Uses& WholeFileUses() const;

    PoDoFo::PdfMemDocument& m_doc;
    Cache* m_cache;
    bool m_wholeFile;
    std::map<PoDoFo::PdfReference, std::vector<Place>> m_targets;
};

#endif
