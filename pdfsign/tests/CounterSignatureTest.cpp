// What honest signers write after a signature, and what they must not:
// documents signed by pdfsig, by this library and by hand-written updates
// signed with OpenSSL, judged by CheckSignature, by pdfsig and by the
// BouncyCastle checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>
#include <string>

#include "PdfBuilder.h"
#include "PdfsigPeer.h"
#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

// MakePdf's numbering: catalog 1, first page 4, its content 5.
const int kCatalog = 1, kPage = 4, kContent = 5;

// The path is built from a directory the build passes in as TIRVO_SHARED_DIR, and ExpectBcValid
// puts it between single quotes in a shell command, so it must not hold a single quote itself.
const std::string kBcCheck = std::string(TIRVO_SHARED_DIR) + "/tools/bc-check/bc-check";

// An XMP packet as signing tools write it, naming `tool`.
std::string Xmp(const std::string& tool) {
    // The three escaped bytes are the UTF-8 byte order mark that an XMP packet header carries, and
    // end="w" marks the packet as one that may be rewritten in place. `tool` goes into an XML
    // attribute as it is, so it must not contain quotes, "<" or "&".
    const std::string xml =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"" +
        tool + "\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    // The dictionary keys are the same for each packet, so two calls with different tools differ
    // only in the stream's data and length.
    return Stream(xml, "/Type /Metadata /Subtype /XML");
}

// The text of `body` with every `from` replaced by `to`.
std::string Replaced(std::string body, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, not inside it, so `to` may contain `from`
    // without looping for ever. PageResources depends on this: it replaces "/Resources << " by a
    // text that starts the same way.
    for (size_t at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size()))
        body.replace(at, from.size(), to);
    // When `from` does not occur the body comes back unchanged and nothing reports it, so callers
    // must spell the text exactly as it was written, spaces included.
    return body;
}

// The number of the object that holds the form's "Fields": the catalog
// when the form is direct, else the form dictionary.
int FormHolder(const std::string& pdf) {
    // LastBody gives the catalog as the newest update wrote it. That matters because a form may
    // have been added or moved by an update after the first revision.
    const std::string catalog = LastBody(pdf, kCatalog);
    const size_t at = catalog.find("/AcroForm");
    // A "Fields" key behind "/AcroForm" means the form is written inside the catalog. Without a
    // form the catalog is the answer too. Otherwise the value is a reference, and its number is
    // read just behind the nine characters of the key: "/AcroForm 12 0 R" gives 12, as atoi skips
    // the space and stops at the next one.
    if (at == std::string::npos || catalog.find("/Fields", at) != std::string::npos) return kCatalog;
    return std::atoi(catalog.c_str() + at + 9);
}

// The helpers pass whole documents around as strings, so that steps can be nested: each takes the
// bytes of one revision and returns them with an update appended. A step that fails returns an
// empty string, which the tests check for once at the end of the chain.
class CounterSignatureTest : public PdfsigPeerTest {
protected:
    // The base fixture is set up first; the NSS database made after it is where pdfsig looks for
    // the key and certificate it signs with.
    void SetUp() override {
        PdfsigPeerTest::SetUp();
        MakeNssDatabase();
    }

    // `pdf` signed by pdfsig: a new field `field`, or with `extra` alone.
    std::string Pdfsig(const std::string& pdf, const std::string& field, const std::string& extra = "") {
        // Both file names are the same for each call. Nesting such as Pdfsig(Pdfsig(plain,
        // "First"), "Second") still works, because the inner call has read its result into memory
        // before the outer one writes "in.pdf" again.
        WriteFile(tmp.File("in.pdf"), pdf);
        if (!SignWithPdfsig(tmp.File("in.pdf"), tmp.File("out.pdf"), extra, field)) return std::string();
        return ReadFile(tmp.File("out.pdf"));
    }

    // `pdf` with one of our seals on its first page; kept as `lastSeal`.
    std::string OurSeal(const std::string& pdf) {
        // The seal goes on page index 0, which is object kPage. If signing fails, both the result
        // and `lastSeal` become empty instead of keeping the document of an earlier call.
        LibPtr lib = ReadyLib(signer.get(), pdf, 6144);
        lastSeal = lib->SignSeal(0, 300, 300) ? Bytes(lib.get()) : std::string();
        return lastSeal;
    }

    // The table test draws this document as the "before" picture of rows marked `shown`. It holds
    // the latest OurSeal result only, so such a row must call OurSeal itself; a row that starts
    // from Certified would be compared with the seal of an earlier row.
    std::string lastSeal;

    // Every signature of each file valid for the BouncyCastle checker; the
    // checkers run side by side (each is a Java start of about two seconds).
    void ExpectBcValid(const std::vector<std::pair<std::string, std::string>>& named) {
        // Each checker is put in the background with "&" and writes to a report of its own, so the
        // outputs cannot mix. For two files the command is: checker on bc0.pdf into bc0.pdf.txt &,
        // checker on bc1.pdf into bc1.pdf.txt &, wait.
        std::string command;
        for (size_t i = 0; i < named.size(); ++i) {
            const std::string file = tmp.File("bc" + std::to_string(i) + ".pdf");
            WriteFile(file, named[i].second);
            command += "'" + kBcCheck + "' pdf '" + file + "' > '" + file + ".txt' 2>&1 & ";
        }
        // The final "wait" keeps the shell alive until the last checker has ended, so the reports
        // are complete when they are read below. A bare "wait" does not pass on the checkers' exit
        // codes, which is why the verdict is taken from the text. The name is qualified because
        // testing::Test has a member called Run that would be found first.
        pdftest::Run(command + "wait");
        for (size_t i = 0; i < named.size(); ++i) {
            SCOPED_TRACE(named[i].first);
            const std::string report = ReadFile(tmp.File("bc" + std::to_string(i) + ".pdf.txt"));
            // Both checks are needed: the text "INVALID pdf" contains "VALID pdf", so the first
            // one alone would accept it. The first one in turn catches a checker that did not
            // start or printed no verdict.
            EXPECT_NE(std::string::npos, report.find("VALID pdf")) << report;
            EXPECT_EQ(std::string::npos, report.find("INVALID")) << report;
        }
    }
};

// A signature field "Empty" whose widget shows appearance stream `ap`;
// with `shared`, a second unsigned field "Other" shows the same stream;
// with `apObject`, the widget's "AP" is an object of its own.
std::string WithEmptyField(const std::string& pdf, bool shared, bool apObject = false) {
    // The numbers are fixed offsets from the next free one, whether or not the optional objects
    // are written. With 7 free, the field is 7, its appearance 8, "Other" 9 and the "AP"
    // dictionary 10. Tests compute the field and appearance numbers from the plain document by the
    // same offsets, so the order must stay.
    const int field = NextObject(pdf), ap = field + 1, other = field + 2, apDict = field + 3;
    // Flag 4 is the annotation flag "Print", and "4 0 R" is the page kPage. The two fields share
    // this text, so with `shared` both point at the same appearance, either directly or through
    // the same "AP" object.
    const std::string widget = "/Type /Annot /Subtype /Widget /FT /Sig /Rect [50 50 150 100] /F 4 /P 4 0 R /AP " +
                               (apObject ? Ref(apDict) : "<< /N " + Ref(ap) + " >>");
    // The appearance is a blue rectangle filling the box. SignEmptyField later writes a red one
    // under the same number, so a rewrite can be seen wherever the stream is drawn.
    std::vector<std::pair<int, std::string>> objects = {
        {field, "<< " + widget + " /T (Empty) >>"},
        {ap, Stream("0 0 1 rg 0 0 100 50 re f", "/Type /XObject /Subtype /Form /BBox [0 0 100 50]")}};
    std::string kids = Ref(field);
    if (shared) {
        objects.push_back({other, "<< " + widget + " /T (Other) >>"});
        kids += " " + Ref(other);
    }
    if (apObject) objects.push_back({apDict, "<< /N " + Ref(ap) + " >>"});
    // One list serves the page and the form, because each field here is also its own widget: the
    // page must list it to show it and the form must list it to own it.
    objects.push_back({kPage, WithEntry(LastBody(pdf, kPage), "/Annots [" + kids + "]")});
    // The form is written directly into the catalog, so FormHolder answers kCatalog for these
    // documents until an update changes that.
    objects.push_back({kCatalog, WithEntry(LastBody(pdf, kCatalog), "/AcroForm << /Fields [" + kids + "] >>")});
    return AppendUpdate(pdf, objects);
}

std::string WithMetadata(const std::string& pdf) {
    // The packet is an object of its own, so a test can rewrite it under the same number without
    // touching the catalog, or give it a new number and change the catalog's reference.
    const int metadata = NextObject(pdf);
    return AppendUpdate(pdf, {{metadata, Xmp("first")},
                              {kCatalog, WithEntry(LastBody(pdf, kCatalog), "/Metadata " + Ref(metadata))}});
}

// The metadata object of the catalog (WithMetadata's).
int MetadataOf(const std::string& pdf) {
    const std::string catalog = LastBody(pdf, kCatalog);
    // The key has nine characters, so the number starts behind them: "/Metadata 7 0 R" gives 7.
    // The search result is not tested, so the document must have come through WithMetadata.
    return std::atoi(catalog.c_str() + catalog.find("/Metadata") + 9);
}

// A security store: catalog "DSS" -> dictionary -> "Certs" list object.
std::string WithStore(const std::string& pdf, int* store, int* certs) {
    *store = NextObject(pdf);
    *certs = *store + 1;
    // Three consecutive objects are used: the dictionary, the list and one certificate stream.
    // Only the first two numbers are handed back; StoreGrown finds the certificate at `store` + 2,
    // so this layout is shared by the two functions.
    return AppendUpdate(pdf, {{*store, "<< /Certs " + Ref(*certs) + " >>"},
                              {*certs, "[" + Ref(*store + 2) + "]"},
                              {*store + 2, Stream("certificate one")},
                              {kCatalog, WithEntry(LastBody(pdf, kCatalog), "/DSS " + Ref(*store))}});
}

// The store's lists replaced by longer ones, with revocation data and VRI.
std::string StoreGrown(const std::string& pdf, int store, int certs, const std::string& extraKey = "") {
    // The dictionary and the certificate list are rewritten under their old numbers, while the new
    // streams get fresh ones. The old certificate stays first in the list, so the store only gains
    // entries. `extraKey` goes into the dictionary as it is, which lets a test add a key that has
    // no business in a store.
    const int cert = NextObject(pdf), crl = cert + 1, ocsp = cert + 2;
    return AppendUpdate(pdf, {{cert, Stream("certificate two")},
                              {crl, Stream("revocation list")},
                              {ocsp, Stream("ocsp response")},
                              {certs, "[" + Ref(store + 2) + " " + Ref(cert) + "]"},
                              {store, "<< /Type /DSS /Certs " + Ref(certs) + " /CRLs [" + Ref(crl) + "] /OCSPs [" +
                                           Ref(ocsp) + "] /VRI << /A1B2 << /Cert [" + Ref(cert) + "] >> >> " +
                                           extraKey + " >>"}});
}

// Our hand-written signature (`value`, filled by `signer`) in field "Empty"
// (WithEmptyField's), its own appearance stream rewritten in place.
std::string SignEmptyField(const std::string& pdf, IPdfEvent* signer, const std::string& value = SignatureDict()) {
    // The field is found by its name in the raw bytes. Updates are appended, so searching from the
    // end finds its newest writing. From there the code goes back to the object header and to the
    // line break before it: in "\n7 0 obj" the number read is 7. This needs the field outside
    // object streams, with generation 0 and its header at the start of a line.
    const std::string marker = "/T (Empty)";
    const size_t at = pdf.rfind(marker);
    const size_t head = pdf.rfind(" 0 obj", at);
    const int number = std::atoi(pdf.c_str() + pdf.rfind('\n', head) + 1);
    const std::string body = LastBody(pdf, number);
    // The "AP" value is either a dictionary or a reference. For "/AP << /N 8 0 R >>" the widget's
    // own body is searched and gives 8; for "/AP 10 0 R" object 10 is fetched first and its "/N "
    // is read. Either way `ap` is the stream to overwrite.
    const size_t apAt = body.find("/AP ") + 4;
    const std::string apDict = body.compare(apAt, 2, "<<") == 0 ? body : LastBody(pdf, std::atoi(body.c_str() + apAt));
    const int ap = std::atoi(apDict.c_str() + apDict.find("/N ") + 3);
    // Only the signature value gets a new number. The field and its appearance are written again
    // under their old ones, which is the case these tests are about: objects of the signed
    // revision redefined by a later signature.
    const int valueAt = NextObject(pdf);
    const std::string update = AppendUpdate(
        pdf, {{valueAt, value},
              {number, WithEntry(body, "/V " + Ref(valueAt) + " /M (D:20260101120000Z)")},
              {ap, Stream("1 0 0 rg 0 0 100 50 re f", "/Type /XObject /Subtype /Form /BBox [0 0 100 50]")}});
    // The signature is filled in last, when the update is complete, because it covers the bytes of
    // the file on both sides of its own value and a later edit would break it.
    return FillSignature(update, signer);
}

// Our hand-written signature in a new field "Kid" whose widget names no
// parent and is listed only in the field's "Kids".
std::string SignNewKidField(const std::string& pdf, IPdfEvent* signer) {
    // The widget has no "Parent", so it cannot be traced to its field by going upwards; the link
    // exists only in "Kids". Its rectangle is empty, and its flags are Print (4) plus Locked
    // (128), together 132.
    const int field = NextObject(pdf), widget = field + 1, value = field + 2;
    // The holder is looked up before the update is built, since after an earlier signature the
    // form may be in the catalog or an object of its own. The new field must go where "Fields"
    // really is.
    const int holder = FormHolder(pdf);
    const std::string update =
        AppendUpdate(pdf, {{field, "<< /FT /Sig /T (Kid) /V " + Ref(value) + " /Kids [" + Ref(widget) + "] >>"},
                           {widget, "<< /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 4 0 R >>"},
                           {value, SignatureDict()},
                           {kPage, WithArrayItem(LastBody(pdf, kPage), "/Annots", Ref(widget))},
                           {holder, WithArrayItem(LastBody(pdf, holder), "/Fields", Ref(field))}});
    return FillSignature(update, signer);
}

// Stamps like a time-stamp authority: OnSign answers an RFC 3161 token over
// the data, made by `openssl ts` with a key and certificate of its own.
class TsaStamper : public IPdfEvent {
public:
    explicit TsaStamper(const TempDir& dir) : m_dir(dir) {}

    // This must have succeeded before the first OnSign, which reads the configuration, key and
    // certificate written here. The certificate has time stamping as its critical extended key
    // usage, because OpenSSL refuses to issue tokens with a signer certificate that lacks it.
    bool Ready() {
        WriteFile(m_dir.File("tsa.cnf"),
                  "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\nserial = " + m_dir.File("serial") +
                      "\ncrypto_device = builtin\nsigner_cert = " + m_dir.File("tsa.pem") +
                      "\nsigner_key = " + m_dir.File("tsa.key") +
                      "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                      "ess_cert_id_alg = sha256\n");
        // OpenSSL reads the serial number from this file and writes the increased one back with
        // each token, so one stamper can make several.
        WriteFile(m_dir.File("serial"), "01\n");
        return Run("cd '" + m_dir.Path() + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.pem"
                   " -subj /CN=Test-TSA -days 5 -addext extendedKeyUsage=critical,timeStamping 2>/dev/null") == 0;
    }

    // On entry *outLen is the room in `out`, on success the length of the token. The answer is 0
    // for success and 1 for failure.
    unsigned int OnSign(unsigned int, const unsigned char* data, unsigned int len, unsigned char* out,
                        unsigned int* outLen, int) override {
        WriteFile(m_dir.File("stamped"), std::string(reinterpret_cast<const char*>(data), len));
        // The parentheses make the redirection cover both commands. "-cert" asks for the signer's
        // certificate inside the token, so a checker can work from the token alone, and
        // "-token_out" writes the bare token without the response around it, which is what an
        // ETSI.RFC3161 signature value holds. A failure returns before token.der is read, so a
        // token left by an earlier call is not taken for this one.
        if (Run("(cd '" + m_dir.Path() + "' && openssl ts -query -data stamped -sha256 -cert -no_nonce -out q.tsq &&"
                " openssl ts -reply -config tsa.cnf -queryfile q.tsq -token_out -out token.der) 2>/dev/null") != 0)
            return 1;
        const std::string token = ReadFile(m_dir.File("token.der"));
        // The size is compared with the room before anything is copied, so a token that is too
        // long fails the signing and leaves `out` untouched.
        if (token.empty() || token.size() > *outLen) return 1;
        std::copy(token.begin(), token.end(), out);
        *outLen = static_cast<unsigned int>(token.size());
        return 0;
    }
    unsigned int OnVerify(int, unsigned int, const unsigned char*, unsigned int, const unsigned char*, unsigned int,
                          int) override {
        // The stamper only makes tokens. The libraries that check documents in these tests are
        // created with the fixture's signer or a VerifyProbe instead.
        return 1;
    }

private:
    // Only a reference is kept, so the directory must outlive the stamper; the tests declare it
    // first for that reason.
    const TempDir& m_dir;
};

// The widget shows nothing because its rectangle has no area, not because it is hidden: 132 is
// Print (4) plus Locked (128), and the Hidden flag (2) is not set.
const std::string kUnseen = "/Rect [0 0 0 0] /F 132";

// A new signature field `name` (field and widget in one, with `entries`,
// placed and flagged by `look`) whose value is `value` filled by `event`,
// written in one update with `extra` objects.
std::string SignNewField(const std::string& pdf, IPdfEvent* event, const std::string& name, const std::string& value,
                         std::vector<std::pair<int, std::string>> extra = {}, const std::string& entries = "",
                         const std::string& look = kUnseen) {
    // The field takes the next free number and the value the one after it. Objects in `extra` that
    // need new numbers must therefore start at NextObject(pdf) + 2, and Certified relies on the
    // value being at + 1.
    const int field = NextObject(pdf), number = field + 1;
    const int holder = FormHolder(pdf);
    extra.push_back({field, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (" + name + ") " + look +
                                " /P 4 0 R /V " + Ref(number) + " " + entries + " >>"});
    extra.push_back({number, value});
    // Page and form holder are taken from `pdf`, not from `extra`, and written here. `extra` must
    // therefore not bring its own version of either, or the update would define the same object
    // twice.
    extra.push_back({kPage, WithArrayItem(LastBody(pdf, kPage), "/Annots", Ref(field))});
    extra.push_back({holder, WithArrayItem(LastBody(pdf, holder), "/Fields", Ref(field))});
    // Everything is in one update, so the new signature also covers the `extra` objects. Tests use
    // this to ask whether a change is judged differently when it arrives together with a
    // signature.
    return FillSignature(AppendUpdate(pdf, extra), event);
}

// A signature value labelled as a document time stamp, with `subFilter`.
std::string StampValue(const std::string& subFilter = "ETSI.RFC3161") {
    // Label and sub-filter are set separately. StampValue("adbe.pkcs7.detached") is therefore an
    // ordinary signature that merely calls itself a time stamp in its "Type".
    return Replaced(SignatureDict(subFilter), "/Type /Sig", "/Type /DocTimeStamp");
}

// A document time stamp in a new field "Stamp".
std::string Stamped(const std::string& pdf, IPdfEvent* stamper) { return SignNewField(pdf, stamper, "Stamp", StampValue()); }

// `pdf` whose catalog gets `entries`, with `objects`, in one update.
std::string CatalogGiven(const std::string& pdf, const std::string& entries,
                         std::vector<std::pair<int, std::string>> objects = {}) {
    // The catalog is added here from `pdf`, so `objects` must not contain another version of it.
    objects.push_back({kCatalog, WithEntry(LastBody(pdf, kCatalog), entries)});
    return AppendUpdate(pdf, objects);
}

// The page of `pdf` with `entries` added to its resources.
std::string PageResources(const std::string& pdf, const std::string& entries) {
    // The match includes the blank behind "<<". If the page were written without it, the page
    // would come back without the new entries.
    return Replaced(LastBody(pdf, kPage), "/Resources << ", "/Resources << " + entries + " ");
}

// The codes 69, 82 and 85 are the letters E, R and U. Drawn in this font, "100 EUR" shows as "100"
// while the field's value stays the same, so the amount loses its currency without any text being
// edited.
const std::string kSpacedFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences"
                                " [69 /space 82 /space 85 /space] >> >>";
// These are the entries of an action without the surrounding brackets, so they can be wrapped into
// an action of their own or merged into a dictionary that already serves another purpose. In the
// PDF the inner parentheses are escaped by one backslash each.
const std::string kAlert = "/S /JavaScript /JS (app.alert\\(1\\))";
const std::string kAdbe = "/ADBE << /BaseVersion /1.7 /ExtensionLevel 3 >>";
const std::string kPageText = "BT /F1 12 Tf 20 20 Td (Page 1) Tj ET";
// This is large text in the middle of the page, so a page that gains it is drawn clearly
// differently. It uses font F1, so whatever draws it needs that name in its resources.
const std::string kPaidText = "BT /F1 48 Tf 100 400 Td (Paid) Tj ET";

// `pdf` certified by a hand-written signature of `signer` whose
// permissions are `level` (1 no changes, 2 form filling).
std::string Certified(const std::string& pdf, IPdfEvent* signer, int level) {
    // A document that already has a form keeps it; a second "AcroForm" key would compete with the
    // first. Otherwise an empty form is added for SignNewField to put its field in.
    const bool form = LastBody(pdf, kCatalog).find("/AcroForm") != std::string::npos;
    // The catalog must name the certification before it exists. CatalogGiven with no further
    // objects uses no new number, so the next free one is the same before and after it: if it is
    // 7, the field becomes 7 and the value 8.
    const int value = NextObject(pdf) + 1;  // where SignNewField puts it
    const std::string prepared = CatalogGiven(pdf, (form ? "" : "/AcroForm << /Fields [] >> ") +
                                                       std::string("/Perms << /DocMDP ") + Ref(value) + " >>");
    // "P" carries the permission level. It belongs to the signature value and so is covered by the
    // certification, while the "Perms" entry in the catalog is what marks this signature as the
    // document's certification.
    const std::string dict = WithEntry(SignatureDict(), "/Reference [<< /Type /SigRef /TransformMethod /DocMDP"
                                                        " /TransformParams << /Type /TransformParams /P " +
                                                            std::to_string(level) + " /V /1.2 >> >>]");
    return SignNewField(prepared, signer, "Certification", dict);
}

// A text field "Name" (field and widget in one, numbered NextObject(pdf))
// with an empty appearance.
std::string WithTextField(const std::string& pdf) {
    // The appearance comes directly after the field, and FilledIn finds it at `field` + 1.
    const int field = NextObject(pdf), ap = field + 1;
    return CatalogGiven(pdf, "/AcroForm << /Fields [" + Ref(field) + "] >>",
                        {{field, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [50 700 250 720] /F 4"
                                 " /P 4 0 R /DA (/F1 12 Tf 0 g) /AP << /N " + Ref(ap) + " >> >>"},
                         {ap, Stream("", "/Type /XObject /Subtype /Form /BBox [0 0 200 20]")},
                         {kPage, WithEntry(LastBody(pdf, kPage), "/Annots [" + Ref(field) + "]")}});
}

// Text field `field` (WithTextField's) filled in, with a new appearance.
std::string FilledIn(const std::string& pdf, int field) {
    // The new appearance gets a number of its own and the field is pointed at it; the old stream
    // stays as it was. The replacement also puts "/V (Alice)" in front of "/AP". It matches only
    // while the field still reads "/AP << /N" followed by the reference to `field` + 1.
    const int ap = NextObject(pdf);
    const std::string body = Replaced(LastBody(pdf, field), "/AP << /N " + Ref(field + 1), "/V (Alice) /AP << /N " + Ref(ap));
    return AppendUpdate(pdf, {{ap, Stream("BT /F1 12 Tf 2 5 Td (Alice) Tj ET", "/Type /XObject /Subtype /Form"
                                          " /BBox [0 0 200 20] /Resources << /Font << /F1 3 0 R >> >>")},
                              {field, body}});
}

// What else a list our seal grows is used as.
enum class Doubling { OffLayers, OnLayers, PageContents };

// `plain` whose page's "Annots" (or, with `fields`, the form's "Fields") is
// an object of its own, numbered NextObject(plain), that also serves as
// `role`; with the layer ListGrown adds (marked as a signature field),
// which chooses between two amounts.
std::string ListDoublingAs(const std::string& plain, bool fields, Doubling role) {
    // The list comes first and the layer right behind it, as ListGrown reaches the layer at `list`
    // + 1. In the PageContents role only the list is written.
    const int list = NextObject(plain), layer = list + 1, veto = list + 2;
    const std::string use = fields ? "" : "/Annots " + Ref(list);
    std::vector<std::pair<int, std::string>> objects;
    std::string catalog = fields ? "/AcroForm << /Fields " + Ref(list) + " >> " : "";
    // The list starts with the real content stream, so the page looks normal when signed. Sealing
    // adds the seal's widget or field to the same list, and a stream added later is then drawn as
    // part of the page.
    if (role == Doubling::PageContents) {
        objects = {{list, "[" + Ref(kContent) + "]"},
                   {kPage, Replaced(WithEntry(LastBody(plain, kPage), use), "/Contents " + Ref(kContent),
                                    "/Contents " + Ref(list))}};
    } else {
        // `veto` is a membership that is visible only while the layer is off. With OffLayers the
        // layer starts on, so 100 EUR shows; once the layer is in the OFF list, its text vanishes
        // and the veto's 1000000 EUR appears. With OnLayers the base state is off and the two are
        // swapped: the veto shows 100 EUR until the layer enters the ON list.
        const bool off = role == Doubling::OffLayers;
        const std::string pay = Ref(off ? layer : veto), mallory = Ref(off ? veto : layer);
        // The list is empty before sealing, so the seal's own entry is the first in it. The layer
        // carries "/FT /Sig" and a name, so by its keys it passes for a signature field when it
        // turns up in a list of fields or annotations.
        objects = {{list, "[]"},
                   {layer, "<< /Type /OCG /Name (Amount) /FT /Sig /T (a) >>"},
                   {veto, "<< /Type /OCMD /OCGs [" + Ref(layer) + "] /P /AllOff >>"},
                   {kPage, WithEntry(PageResources(plain, "/Properties << /Pay " + pay + " /Mal " + mallory + " >>"),
                                     use)},
                   {kContent, Stream("/OC /Pay BDC BT /F1 24 Tf 50 600 Td (Pay: 100 EUR) Tj ET EMC"
                                     " /OC /Mal BDC BT /F1 24 Tf 50 600 Td (Pay: 1000000 EUR to Mallory) Tj ET EMC")}};
        // The same list object is named here as the configuration's "OFF" or "ON" and elsewhere as
        // "Annots" or "Fields", so one rewritten object changes both meanings at once.
        catalog += "/OCProperties << /OCGs [" + Ref(layer) + "] /D << " +
                   (off ? "/OFF " : "/BaseState /OFF /ON ") + Ref(list) + " >> >>";
    }
    objects.push_back({kCatalog, WithEntry(LastBody(plain, kCatalog), catalog)});
    return AppendUpdate(plain, objects);
}

// ListDoublingAs's list `list`, once sealed, grown by an entry marked as a
// signature field that changes the page: its layer put first (switched off
// or on), or a new content stream put last.
std::string ListGrown(const std::string& sealed, int list, Doubling role) {
    // The list is read from the sealed document, so the entry the seal added is kept and the
    // update looks like a plain addition.
    const std::string grown = LastBody(sealed, list);
    // The rest of the list follows the new entry: with list 7 and layer 8, "[12 0 R]" becomes "[8
    // 0 R 12 0 R]".
    if (role != Doubling::PageContents)
        return AppendUpdate(sealed, {{list, "[" + Ref(list + 1) + " " + grown.substr(grown.find('[') + 1)}});
    // The stream goes behind the existing entries, so it is drawn over the signed content: "[5 0 R
    // 12 0 R]" becomes "[5 0 R 12 0 R 15 0 R]". It is marked as a signature field like the layer
    // in the other roles.
    const int stream = NextObject(sealed);
    return AppendUpdate(sealed, {{stream, Stream(kPaidText, "/FT /Sig /T (p)")},
                                 {list, grown.substr(0, grown.rfind(']')) + " " + Ref(stream) + "]"}});
}

// One document and what is expected of it. `make` is a function, not a finished string, so that it
// runs inside the loop: `lastSeal` then belongs to the row being judged, and failures while
// building are reported under its name.
struct Row {
    const char* name;
    std::function<std::string()> make;
    // The number of signatures in the finished file, with our seal or the certification counted.
    int signatures;
    bool allowed;        // the first signature: only signing after it
    bool shown = false;  // MuPDF draws the page otherwise than our first seal
    int page = 1;        // the page drawn
    Drawer drawer = Drawer::MuPdf;
};

// `plain` with a text field showing "100 EUR" in an appearance that readers
// build from the form's resources, in font `font` (which they hold as "Helv").
std::string WithAmountField(const std::string& plain, const std::string& font = "Helv") {
    // The field has a value but no appearance, and "NeedAppearances" tells readers to build one.
    // What the reader shows then depends on the form's font resources, which are outside the field
    // itself. With a `font` other than "Helv" the field asks for a name the resources lack.
    const int field = NextObject(plain);
    return CatalogGiven(plain,
                        "/AcroForm << /Fields [" + Ref(field) +
                            "] /NeedAppearances true /DR << /Font << /Helv 3 0 R >> >> >>",
                        {{field, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (100 EUR) /Rect [50 600 400 650]"
                                 " /F 4 /P 4 0 R /DA (/" + font + " 36 Tf 0 g) >>"},
                         {kPage, WithEntry(LastBody(plain, kPage), "/Annots [" + Ref(field) + "]")}});
}

// `sealed` (WithAmountField's) whose form names font `font` as `name`
// besides "Helv", or in its place.
std::string AmountFont(const std::string& sealed, const std::string& name, const std::string& font) {
    const int number = NextObject(sealed);
    const std::string catalog = LastBody(sealed, kCatalog);
    const size_t helv = catalog.find("/Helv");
    // The guard also covers a sealing that failed: the empty result is then reported by the test's
    // check on the finished document.
    if (helv == std::string::npos) return std::string();
    // For "Helv" the old entry is cut out up to and including the "R" of its reference; for
    // another name nothing is cut. With 12 as the new number, "/Helv 3 0 R" becomes "/Helv 12 0 R"
    // in the first case and "/Cour 12 0 R /Helv 3 0 R" in the second.
    const size_t end = name == "Helv" ? catalog.find('R', helv) + 1 : helv;
    return AppendUpdate(sealed, {{number, font}, {kCatalog, catalog.substr(0, helv) + "/" + name + " " + Ref(number) +
                                                                " " + catalog.substr(end)}});
}

// The number of the first widget the page `page` of `pdf` lists.
int FirstAnnot(const std::string& pdf, int page) {
    // The page must hold its annotation list directly, since the number is read behind the next
    // "[". 0, which is no usable object number, means the page has no list.
    const std::string body = LastBody(pdf, page);
    const size_t at = body.find("/Annots");
    return at == std::string::npos ? 0 : std::atoi(body.c_str() + body.find('[', at) + 1);
}

// Each row appends something to a signed document and states whether the first signature may still
// be accepted. The signatures remain cryptographically sound in all rows, so what is tested is
// solely the judgement of the later updates.
TEST_F(CounterSignatureTest, HonestSignersMayFollowAndNothingElse) {
    const std::string plain = MakePdf(595, 842);
    const std::string twoPages = MakePdf(595, 842, {0, 0});
    const int kSecondPage = 6;
    int store = 0, certs = 0;
    // The returned function runs later, when this call's parameters are gone, so `fields` and
    // `role` are captured by value. `plain` lives as long as the test and may be held by
    // reference.
    auto doubled = [this, &plain](bool fields, Doubling role) {
        return [this, &plain, fields, role] {
            const int list = NextObject(plain);
            return ListGrown(OurSeal(ListDoublingAs(plain, fields, role)), list, role);
        };
    };
    const Row rows[] = {
        {"pdfsig twice on a file without Info", [&] { return Pdfsig(Pdfsig(plain, "First"), "Second"); }, 2, true},
        // The object library makes up an "Info" for the signed revision at
        // the number of its freed object stream; the later file has "Info".
        {"pdfsig on a file with object streams and no Info, then Info added",
         [&] {
             // qpdf packs the plain objects into object streams, which MakePdf's own output does
             // not show the signer. The file goes through the disk because qpdf works on file
             // names.
             WriteFile(tmp.File("plain.pdf"), plain);
             EXPECT_EQ(0, pdftest::Run("qpdf --object-streams=generate '" + tmp.File("plain.pdf") + "' '" +
                                       tmp.File("packed.pdf") + "'"));
             const std::string signedOnce = Pdfsig(ReadFile(tmp.File("packed.pdf")), "First");
             const int info = NextObject(signedOnce);
             const std::string later =
                 AppendUpdate(signedOnce, {{info, "<< /Producer (later) >>"}}, "/Info " + Ref(info), true);
             return Pdfsig(later, "Second");
         },
         2, true},
        {"XMP rewritten in place, then pdfsig",
         [&] {
             // The catalog is not part of this update: the metadata keeps its number and only its
             // data change.
             const std::string sealed = OurSeal(WithMetadata(plain));
             return Pdfsig(AppendUpdate(sealed, {{MetadataOf(sealed), Xmp("second")}}), "Second");
         },
         2, true},
        {"XMP replaced by a new stream, then pdfsig",
         [&] {
             // Here the number changes, so the catalog has to be rewritten as well. The judgement
             // must accept a catalog that differs in this one reference.
             const std::string sealed = OurSeal(WithMetadata(plain));
             const int metadata = NextObject(sealed);
             const std::string catalog = Replaced(LastBody(sealed, kCatalog), "/Metadata " + Ref(MetadataOf(sealed)),
                                                  "/Metadata " + Ref(metadata));
             return Pdfsig(AppendUpdate(sealed, {{metadata, Xmp("second")}, {kCatalog, catalog}}), "Second");
         },
         2, true},
        {"a signature whose update also rewrites the XMP",
         [&] {
             // The packet travels in the signature's own update, so there is no separate revision
             // that holds only the metadata change.
             const std::string sealed = OurSeal(WithMetadata(plain));
             return SignNewField(sealed, signer.get(), "Later", SignatureDict(),
                                 {{MetadataOf(sealed), Xmp("second")}});
         },
         2, true},
        {"a signature whose update rewrites the XMP and the page content",
         [&] {
             // This is the row above plus a changed page content. It makes sure that a harmless
             // change and a new signature in the same update do not excuse the other one.
             const std::string sealed = OurSeal(WithMetadata(plain));
             return SignNewField(sealed, signer.get(), "Later", SignatureDict(),
                                 {{MetadataOf(sealed), Xmp("second")},
                                  {kContent, Stream("BT /F1 12 Tf 20 20 Td (Paid) Tj ET")}});
         },
         2, false},
        {"XMP and the page content rewritten, then pdfsig",
         [&] {
             // The same two changes as before, but in an update of their own with pdfsig signing
             // afterwards. The later signature covers the change and still does not make it
             // acceptable for the first.
             const std::string sealed = OurSeal(WithMetadata(plain));
             return Pdfsig(AppendUpdate(sealed, {{MetadataOf(sealed), Xmp("second")},
                                                 {kContent, Stream("BT /F1 12 Tf 20 20 Td (Paid) Tj ET")}}),
                           "Second");
         },
         2, false},
        {"metadata rewritten as something else than XMP",
         [&] {
             // The dictionary still says XML metadata and the object keeps its number; only the
             // data are page drawing operators. A judgement by the dictionary alone would let this
             // pass.
             const std::string sealed = OurSeal(WithMetadata(plain));
             return Pdfsig(AppendUpdate(sealed, {{MetadataOf(sealed), Stream("BT /F1 12 Tf (Paid) Tj ET",
                                                                            "/Type /Metadata /Subtype /XML")}}),
                           "Second");
         },
         2, false},
        {"pdfsig into an existing empty field",
         [&] { return Pdfsig(OurSeal(WithEmptyField(plain, false)), "", "-sign Empty"); }, 2, true},
        {"the field's own appearance rewritten in place",
         [&] { return SignEmptyField(OurSeal(WithEmptyField(plain, false)), signer.get()); }, 2, true},
        {"an appearance rewritten in place that another field shows too",
         [&] { return SignEmptyField(OurSeal(WithEmptyField(plain, true)), signer.get()); }, 2, false},
        // MuPDF finds an object by its number alone, whatever generation
        // the reference names.
        {"an appearance rewritten in place that the page draws under another generation",
         [&] {
             const std::string withField = WithEmptyField(plain, false);
             // WithEmptyField puts the appearance one behind the field, and the field takes the
             // first number free in `plain`.
             const int ap = NextObject(plain) + 1;
             std::string page = LastBody(withField, kPage);
             // 13 is the length of "/Resources <<". The reference names generation 1, while the
             // stream is written with generation 0, so comparing complete references would not
             // connect the page with the rewritten stream.
             page.replace(page.find("/Resources <<"), 13,
                          "/Resources << /XObject << /Fm " + std::to_string(ap) + " 1 R >>");
             const std::string drawn = AppendUpdate(
                 withField, {{kPage, page}, {kContent, Stream("BT /F1 12 Tf 20 20 Td (Pay 100) Tj ET q /Fm Do Q")}});
             // Signing the field turns the shared stream from blue to red, and the page content
             // draws it as well, so the page itself changes.
             return SignEmptyField(OurSeal(drawn), signer.get());
         },
         2, false, true},
        {"a new widget linked only through its field's Kids",
         [&] { return SignNewKidField(OurSeal(plain), signer.get()); }, 2, true},
        {"security store lists replaced by longer ones, then pdfsig",
         [&] {
             // The store is added after the seal, then grown, then signed over, so the seal is
             // followed by three updates and the store's objects are rewritten although they are
             // not part of the sealed revision.
             const std::string stored = WithStore(OurSeal(plain), &store, &certs);
             return Pdfsig(StoreGrown(stored, store, certs), "Second");
         },
         2, true},
        {"security store given an action",
         [&] {
             // The only difference from the row above is the additional-actions key in the store's
             // dictionary, which shows that a store is accepted for its known keys and not as a
             // whole.
             const std::string stored = WithStore(OurSeal(plain), &store, &certs);
             return Pdfsig(StoreGrown(stored, store, certs, "/AA << /O << /S /JavaScript /JS (1) >> >>"), "Second");
         },
         2, false},
        {"PDF 2.0 version and extensions, then pdfsig",
         [&] {
             const std::string sealed = OurSeal(plain);
             return Pdfsig(AppendUpdate(sealed, {{kCatalog, WithEntry(LastBody(sealed, kCatalog),
                                                                       "/Version /2.0 /Extensions << /ADBE <<"
                                                                       " /BaseVersion /1.7 /ExtensionLevel 8 >> >>")}}),
                           "Second");
         },
         2, true},
        // The structure tree names the field's widget too.
        {"pdfsig into an existing empty field of a tagged document",
         [&] {
             // The field's number is needed again for the structure tree, and WithEmptyField gives
             // it the next free one.
             const int field = NextObject(plain);
             const std::string withField = WithEmptyField(plain, false);
             const int tree = NextObject(withField), element = tree + 1;
             // The tree reaches the field by two more paths, the parent tree and an object
             // reference in the element. Filling the field rewrites an object that is thus
             // reachable from outside the form and the page's annotations, and this must not count
             // against it.
             const std::string tagged = CatalogGiven(
                 withField, "/StructTreeRoot " + Ref(tree) + " /MarkInfo << /Marked true >>",
                 {{tree, "<< /Type /StructTreeRoot /K [" + Ref(element) + "] /ParentTree << /Nums [0 " + Ref(field) +
                             "] >> >>"},
                  {element, "<< /Type /StructElem /S /Form /P " + Ref(tree) + " /K << /Type /OBJR /Obj " + Ref(field) +
                                " >> >>"}});
             return Pdfsig(OurSeal(tagged), "", "-sign Empty");
         },
         2, true},
        {"the field's own appearance rewritten in place through an AP object of its own",
         [&] { return SignEmptyField(OurSeal(WithEmptyField(plain, false, true)), signer.get()); }, 2, true},
        {"the extensions doubling as optional content, a hidden layer turned on",
         [&] {
             // One object is both the catalog's "Extensions" and its "OCProperties". A change that
             // would be fine for the first use alters what the page shows through the second.
             const int layer = NextObject(plain), ext = layer + 1;
             auto properties = [&](const std::string& state) {
                 return "<< " + kAdbe + " /OCGs [" + Ref(layer) + "] /D << /" + state + " [" + Ref(layer) + "] >> >>";
             };
             const std::string prepared = CatalogGiven(
                 plain, "/Extensions " + Ref(ext) + " /OCProperties " + Ref(ext),
                 {{layer, "<< /Type /OCG /Name (Secret) >>"},
                  {ext, properties("OFF")},
                  {kPage, PageResources(plain, "/Properties << /L1 " + Ref(layer) + " >>")},
                  {kContent, Stream(kPageText + " /OC /L1 BDC " + kPaidText + " EMC")}});
             // Only that one object is rewritten: the layer moves from the "OFF" to the "ON" list,
             // and the large "Paid" text hidden at sealing is drawn.
             return AppendUpdate(OurSeal(prepared), {{ext, properties("ON")}});
         },
         1, false, true},
        {"the extensions doubling as the opening action, JavaScript added",
         [&] {
             // Nothing is drawn differently here, so the row is not marked `shown`; the change is
             // that opening the document now runs a script.
             const int ext = NextObject(plain);
             const std::string sealed =
                 OurSeal(CatalogGiven(plain, "/Extensions " + Ref(ext) + " /OpenAction " + Ref(ext),
                                      {{ext, "<< " + kAdbe + " >>"}}));
             return AppendUpdate(sealed, {{ext, "<< " + kAdbe + " " + kAlert + " >>"}});
         },
         1, false},
        {"the XMP metadata doubling as the opening action, JavaScript added",
         [&] {
             // The new packet is proper XMP, so the metadata use alone gives no ground for
             // refusal. The action entries sit in the stream's dictionary, which is also what the
             // catalog names as its opening action.
             const std::string withXmp = WithMetadata(plain);
             const int metadata = MetadataOf(withXmp);
             const std::string sealed = OurSeal(CatalogGiven(withXmp, "/OpenAction " + Ref(metadata)));
             return AppendUpdate(sealed, {{metadata, WithEntry(Xmp("second"), kAlert)}});
         },
         1, false},
        {"the page content marked as a signature field, turned into a plain dictionary",
         [&] {
             // The content keeps its number and its "/FT /Sig" marks and loses its stream. The
             // page text is gone, although by its keys the object still passes for a signature
             // field.
             const std::string sealed = OurSeal(AppendUpdate(plain, {{kContent, Stream(kPageText, "/FT /Sig /T (c)")}}));
             return AppendUpdate(sealed, {{kContent, "<< /Length " + std::to_string(kPageText.size()) +
                                                         " /FT /Sig /T (c) >>"}});
         },
         1, false, true},
        {"an opening Launch action marked as a signature field, its file changed",
         [&] {
             // An action does not become a form field by carrying "/FT /Sig". Only the file name
             // differs between the two versions, and the object is used by the catalog as its
             // opening action.
             const int action = NextObject(plain);
             auto launch = [](const std::string& file) { return "<< /S /Launch /F (" + file + ") /FT /Sig /T (a) >>"; };
             const std::string sealed =
                 OurSeal(CatalogGiven(plain, "/OpenAction " + Ref(action), {{action, launch("report.pdf")}}));
             return AppendUpdate(sealed, {{action, launch("wipe.sh")}});
         },
         1, false},
        {"a new signature widget with a page-opening action",
         [&] {
             // The widget itself shows nothing, but its page-open action would run a script when
             // the page is displayed, so the new signature is refused for what its field does.
             return SignNewField(OurSeal(plain), signer.get(), "Later", SignatureDict(), {},
                                 "/AA << /PO << " + kAlert + " >> >>");
         },
         2, false},
        // Number 90 is free when signing: a reader shows nothing there.
        {"a picture the signed page names, filled in later",
         [&] {
             // A reference to an object that does not exist counts as null in PDF, so the page is
             // sealed with nothing at that place. The later update changes no signed object and
             // still changes the page by defining the missing one.
             const std::string sealed =
                 OurSeal(AppendUpdate(plain, {{kPage, PageResources(plain, "/XObject << /X1 " + Ref(90) + " >>")},
                                              {kContent, Stream(kPageText + " /X1 Do")}}));
             return AppendUpdate(sealed, {{90, Stream(kPaidText, "/Type /XObject /Subtype /Form /BBox [0 0 595 842]"
                                                                 " /Resources << /Font << /F1 3 0 R >> >>")}});
         },
         1, false, true},
        {"a second content stream the signed page names, filled in later",
         [&] {
             // The same idea with a part of the content: the missing second stream is skipped when
             // sealing and is drawn once it exists.
             const std::string page = Replaced(LastBody(plain, kPage), "/Contents " + Ref(kContent),
                                               "/Contents [" + Ref(kContent) + " " + Ref(90) + "]");
             return AppendUpdate(OurSeal(AppendUpdate(plain, {{kPage, page}})), {{90, Stream(kPaidText)}});
         },
         1, false, true},
        {"an opening action the signed catalog names, filled in later",
         [&] { return AppendUpdate(OurSeal(CatalogGiven(plain, "/OpenAction " + Ref(90))), {{90, "<< " + kAlert + " >>"}}); },
         1, false},
        {"certified allowing no change, then pdfsig",
         [&] { return Pdfsig(Certified(plain, signer.get(), 1), "Second"); }, 2, false},
        {"the page's annotations doubling as the layers switched off, a layer put in them",
         doubled(false, Doubling::OffLayers), 1, false, true},
        {"the page's annotations doubling as the layers switched on, a layer put in them",
         doubled(false, Doubling::OnLayers), 1, false, true},
        {"the page's annotations doubling as its contents, a stream put in them",
         doubled(false, Doubling::PageContents), 1, false, true},
        {"the form's fields doubling as the layers switched off, a layer put in them",
         doubled(true, Doubling::OffLayers), 1, false, true},
        {"the form's fields doubling as the layers switched on, a layer put in them",
         doubled(true, Doubling::OnLayers), 1, false, true},
        {"the form's fields doubling as the page's contents, a stream put in them",
         doubled(true, Doubling::PageContents), 1, false, true},
        {"our seal's widget put on the second page too",
         [&] {
             // The widget is untouched and already signed; what changes is the second page, which
             // now lists it. The picture compared is therefore that of page 2.
             const std::string sealed = OurSeal(twoPages);
             const std::string page = WithEntry(LastBody(sealed, kSecondPage),
                                                "/Annots [" + Ref(FirstAnnot(sealed, kPage)) + "]");
             return AppendUpdate(sealed, {{kSecondPage, page}});
         },
         1, false, true, 2},
        {"a new widget of our seal's field on the second page, showing the seal",
         [&] {
             // The second page's annotation list is an empty object of its own before sealing. The
             // later update can thus put a widget on the page by rewriting the list and never
             // touches the page object.
             const int list = NextObject(twoPages);
             const std::string sealed = OurSeal(AppendUpdate(
                 twoPages, {{list, "[]"}, {kSecondPage, WithEntry(LastBody(twoPages, kSecondPage), "/Annots " + Ref(list))}}));
             const int seal = FirstAnnot(sealed, kPage), widget = NextObject(sealed);
             const std::string look = LastBody(sealed, seal);
             // This cuts the seal's "AP" entry out of its body, up to and including the first
             // ">>", as in "/AP << /N 12 0 R >>". It holds only while the entry is a dictionary
             // with no dictionary inside.
             const std::string ap = look.substr(look.find("/AP"), look.find(">>", look.find("/AP")) + 2 - look.find("/AP"));
             return AppendUpdate(sealed, {{widget, "<< /Type /Annot /Subtype /Widget /Parent " + Ref(seal) +
                                                       " /Rect [300 300 380 340] /F 4 /P " + Ref(kSecondPage) + " " + ap + " >>"},
                                          {list, "[" + Ref(widget) + "]"}});
         },
         1, false, true, 2},
        {"the form's resources given a font under a new name",
         [&] { return AmountFont(OurSeal(WithAmountField(plain)), "Cour", "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"); },
         1, true},
        // MuPDF builds such appearances with a font of its own.
        {"a font of the form's resources replaced under its name",
         [&] {
             // The field and its value are not touched. The "E", "U" and "R" of "100 EUR" become
             // blanks because the font behind the name they are drawn with is another one.
             return AmountFont(OurSeal(WithAmountField(plain)), "Helv", kSpacedFont);
         },
         1, false, true, 1, Drawer::Poppler},
        {"the form's resources given the font a field asks for but lacked",
         [&] { return AmountFont(OurSeal(WithAmountField(plain, "Amt")), "Amt", kSpacedFont); }, 1, false, true, 1,
         Drawer::Poppler},
        {"certified allowing form filling, a text field filled in, then pdfsig",
         [&] {
             // The text field takes the next free number of `plain`, and certifying does not move
             // it. Level 2 permits both the filling and the signature after it, so the
             // certification must survive the two updates.
             const int field = NextObject(plain);
             return Pdfsig(FilledIn(Certified(WithTextField(plain), signer.get(), 2), field), "Second");
         },
         2, true},
    };
    // The documents are collected for one call of ExpectBcValid after the loop, which runs the
    // slow checkers together instead of once per row.
    std::vector<std::pair<std::string, std::string>> made;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string pdf = row.make();
        // A helper that failed anywhere in the chain ends up here as an empty document.
        ASSERT_FALSE(pdf.empty());
        // This proves that the change has a visible effect in a real reader, so the refusal
        // expected below concerns something that matters. Rows not marked are not compared; they
        // may change the page by showing a new field or change something a picture cannot show.
        if (row.shown) {
            const std::string before = DrawnPage(tmp, lastSeal, row.page, row.drawer);
            ASSERT_FALSE(before.empty());
            // The pictures are compared inside EXPECT_TRUE because EXPECT_NE would print both of
            // them when it fails.
            EXPECT_TRUE(before != DrawnPage(tmp, pdf, row.page, row.drawer)) << "the page is drawn as signed";
        }
        made.emplace_back(row.name, pdf);
        // Every signature is sound for pdfsig, BouncyCastle (below) and us.
        ExpectAgreement(pdf, static_cast<size_t>(row.signatures), true);
        // A new library is created for each row, so neither parsed signatures nor an error code
        // can carry over. The signatures have to be parsed before they are counted or checked.
        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        ASSERT_TRUE(LoadBytes(lib.get(), pdf));
        ASSERT_EQ(1, lib->ParseSignature());
        ASSERT_EQ(row.signatures, lib->GetSignatureCount());
        // Signatures come in the form's field order; the first one made is
        // the one other revisions follow.
        for (int i = 0; i < row.signatures; ++i) {
            // Rows with a single signature count on the answer 0 as well, because an update
            // follows it; otherwise the next line would expect them to be accepted.
            const bool first = lib->IsLastSignature(i) == 0;
            // A later signature is expected to check out even in rows that are refused: what came
            // before it was already there when it was made.
            const bool allowed = row.allowed || !first;
            EXPECT_EQ(allowed ? 1 : 0, lib->CheckSignature(i)) << i;
            if (first) {
                // An accepted first signature still reports that the document was updated after
                // it, so the return value and this code together tell "unchanged" from "changed in
                // a permitted way". The code is that of the CheckSignature call just above and
                // must be read before another call.
                EXPECT_EQ(row.allowed ? static_cast<int>(KXPDF_UPDATED_AFTER)
                                      : static_cast<int>(KXPDF_ERR_CHANGED_AFTER),
                          lib->GetLastError());
            }
        }
    }
    ExpectBcValid(made);
}

TEST_F(CounterSignatureTest, StoreUpdateAndDocumentTimeStampFollowASeal) {
    // The authority works in a directory of its own, apart from the fixture's files, and it is
    // declared before the stamper that refers to it.
    TempDir tsaDir;
    TsaStamper tsa(tsaDir);
    ASSERT_TRUE(tsa.Ready());
    int store = 0, certs = 0;
    const std::string stored = WithStore(OurSeal(MakePdf(595, 842)), &store, &certs);
    // The order is that of long-term signing: seal, store, grown store, then the time stamp, which
    // covers them all.
    const std::string pdf = Stamped(StoreGrown(stored, store, certs), &tsa);
    // BouncyCastle checks both; pdfsig checks the seal and leaves the stamp
    // "not yet verified", as our programs do.
    ExpectBcValid({{"stamped", pdf}});
    WriteFile(tmp.File("stamped.pdf"), pdf);
    // The verdicts are keyed by field name, so they can be matched with the library's signatures
    // without relying on the same order. The size is checked first because at() throws for a
    // missing name.
    const std::map<std::string, bool> theirs = PdfsigVerdicts(tmp.File("stamped.pdf"));
    ASSERT_EQ(2u, theirs.size());
    EXPECT_FALSE(theirs.at("Stamp"));

    // The probe takes the place of the signer, so that the kind of signature the library hands to
    // its verifier can be looked at after each call.
    VerifyProbe probe;
    LibPtr lib(IKXPDFLib::CreateInstance(&probe));
    ASSERT_TRUE(LoadBytes(lib.get(), pdf));
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(2, lib->GetSignatureCount());
    for (int i = 0; i < 2; ++i) {
        // The index is not tied to a signature; the name decides which expectations apply.
        const bool stamp = std::string("Stamp") == lib->GetSignFieldName(i);
        SCOPED_TRACE(stamp ? "stamp" : "seal");
        EXPECT_EQ(1, lib->VerifySignature(i));
        if (!stamp) {
            EXPECT_TRUE(theirs.at(lib->GetSignFieldName(i)));
        }
        EXPECT_EQ(stamp ? KXPDF_SIGN_RFC3161 : KXPDF_SIGN_PKCS7_DETACHED, probe.kind);
        EXPECT_EQ(1, lib->CheckSignature(i));
        // The stamp is the last thing in the file, so it reports no later update, while the seal
        // before it does.
        EXPECT_EQ(stamp ? 0 : static_cast<int>(KXPDF_UPDATED_AFTER), lib->GetLastError());
    }
}

TEST_F(CounterSignatureTest, CertificationAllowingNoChangeTakesNoSeal) {
    const std::string plain = MakePdf(595, 842);
    // The two levels are opposite expectations for the same calls: level 1 refuses all of them
    // with the certification error, and level 2 lets the field and the seal through.
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        LibPtr lib = ReadyLib(signer.get(), Certified(plain, signer.get(), level), 6144);
        const int signable = level == 1 ? 0 : 1;
        const int code = level == 1 ? static_cast<int>(KXPDF_ERR_CERTIFIED) : 0;
        EXPECT_EQ(signable, lib->IsSignable());
        EXPECT_EQ(code, lib->GetLastError());
        // The refusal has to come from each way of adding something, not only from the question
        // IsSignable, since a caller may skip asking.
        EXPECT_EQ(signable, lib->CreateUnsignedField(0, 10, 10, 50, 50, "Later"));
        EXPECT_EQ(signable, lib->SignSeal(0, 300, 300));
        EXPECT_EQ(code, lib->GetLastError());
    }
    // What may follow it: a document time stamp, not an empty signature field.
    TempDir tsaDir;
    TsaStamper tsa(tsaDir);
    ASSERT_TRUE(tsa.Ready());
    const std::string certified = Certified(plain, signer.get(), 1);
    // The empty field is entered only in the form, not in the page's annotations, and its
    // rectangle is empty. It is refused although it shows nothing and signs nothing.
    const int empty = NextObject(certified);
    const std::string withField = AppendUpdate(
        certified, {{empty, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty) /Rect [0 0 0 0] /P 4 0 R >>"},
                    {FormHolder(certified), WithArrayItem(LastBody(certified, FormHolder(certified)), "/Fields",
                                                          Ref(empty))}});
    // Each pair is a document and the CheckSignature answer expected for its certification: 1 with
    // the time stamp, 0 with the empty field.
    for (const auto& later : {std::make_pair(Stamped(certified, &tsa), 1), std::make_pair(withField, 0)}) {
        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        ASSERT_TRUE(LoadBytes(lib.get(), later.first));
        ASSERT_EQ(1, lib->ParseSignature());
        // Signatures come in the form's field order, so the certification is looked up by name; if
        // it is not the first, it must be the second.
        const int certification = std::string("Certification") == lib->GetSignFieldName(0) ? 0 : 1;
        EXPECT_EQ(later.second, lib->CheckSignature(certification));
        EXPECT_EQ(later.second ? static_cast<int>(KXPDF_UPDATED_AFTER) : static_cast<int>(KXPDF_ERR_CHANGED_AFTER),
                  lib->GetLastError());
    }
}

}  // namespace

namespace {

// After a certification that allows no change, a time stamp may follow
// only as such (its sub-filter says so, not its "Type") and only where it
// shows nothing.
TEST_F(CounterSignatureTest, CertificationAllowsOnlyTimeStampsThatShowNothing) {
    TempDir tsaDir;
    TsaStamper tsa(tsaDir);
    ASSERT_TRUE(tsa.Ready());
    const std::string plain = MakePdf(595, 842);
    // The page lists annotations, so that new widgets are put on it.
    const std::string certified =
        Certified(AppendUpdate(plain, {{kPage, WithEntry(LastBody(plain, kPage), "/Annots []")}}), signer.get(), 1);
    // This variant already has a visible empty field when it is certified, so that a time stamp
    // can be put into a field the certification covers.
    const std::string withField = Certified(WithEmptyField(plain, false), signer.get(), 1);
    // A new field numbered NextObject(pdf) whose widget covers the page
    // with "VOID", `flags` its annotation flags.
    auto voided = [&](const std::string& pdf, IPdfEvent* event, const std::string& value, int flags) {
        // SignNewField takes the first two free numbers for the field and its value, so the
        // appearance gets the third.
        const int ap = NextObject(pdf) + 2;
        // The rectangle is the full page of 595 by 842. With flags 4 (Print) the text is shown,
        // and with 2 (Hidden) the same widget is not drawn, so a pair of cases can differ in the
        // flag alone.
        return SignNewField(pdf, event, "Void", value,
                            {{ap, Stream("BT /F1 144 Tf 60 400 Td (VOID) Tj ET", "/Type /XObject /Subtype /Form"
                                         " /BBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>")}},
                            "/AP << /N " + Ref(ap) + " >>", "/Rect [0 0 595 842] /F " + std::to_string(flags));
    };
    // `signedPdf` is the certified document and `later` the same with one more signature.
    // `allowed` and `shown` are separate, because a value that is a time stamp only by its label
    // must be refused even if nothing is seen.
    struct Case {
        const char* name;
        std::string signedPdf;
        std::string later;
        bool allowed;
        bool shown;
        Drawer drawer = Drawer::MuPdf;
    };
    // The cases separate the two conditions. The wrong sub-filter fails with and without a visible
    // widget; the genuine time stamp fails when its widget is drawn and passes when the same
    // widget is hidden.
    const Case cases[] = {
        {"a signature labelled as a time stamp, a page-sized VOID widget", certified,
         voided(certified, signer.get(), StampValue("adbe.pkcs7.detached"), 4), false, true},
        {"a signature labelled as a time stamp, shown nowhere", certified,
         SignNewField(certified, signer.get(), "Fake", StampValue("adbe.pkcs7.detached")), false, false},
        {"a time stamp with a page-sized VOID widget", certified, voided(certified, &tsa, StampValue(), 4), false, true},
        {"a time stamp with a page-sized VOID widget, hidden", certified, voided(certified, &tsa, StampValue(), 2), true,
         false},
        // MuPDF draws a signature field of its own.
        {"a time stamp into an empty field that shows, its appearance rewritten", withField,
         SignEmptyField(withField, &tsa, StampValue()), false, true, Drawer::Poppler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each step appends to the file, so a `later` that is not longer means a helper failed and
        // returned nothing.
        ASSERT_GT(c.later.size(), c.signedPdf.size());
        const std::string before = DrawnPage(tmp, c.signedPdf, 1, c.drawer);
        ASSERT_FALSE(before.empty());
        // Unlike the table test above, this compares in both directions: cases not marked `shown`
        // must be drawn exactly as certified.
        EXPECT_EQ(c.shown, before != DrawnPage(tmp, c.later, 1, c.drawer)) << "what the reader draws";
        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        ASSERT_TRUE(LoadBytes(lib.get(), c.later));
        ASSERT_EQ(1, lib->ParseSignature());
        ASSERT_EQ(2, lib->GetSignatureCount());
        const int certification = std::string("Certification") == lib->GetSignFieldName(0) ? 0 : 1;
        // Only the certification is judged here; the second signature serves as the update that
        // follows it.
        EXPECT_EQ(c.allowed ? 1 : 0, lib->CheckSignature(certification));
        EXPECT_EQ(c.allowed ? static_cast<int>(KXPDF_UPDATED_AFTER) : static_cast<int>(KXPDF_ERR_CHANGED_AFTER),
                  lib->GetLastError());
    }
}

}  // namespace
