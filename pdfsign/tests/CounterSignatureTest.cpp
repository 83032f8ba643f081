// What honest signers write after a signature, and what they must not:
// documents signed by pdfsig, by this library and by hand-written updates
// signed with OpenSSL, judged by CheckSignature, by pdfsig and by the
// BouncyCastle checker.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PdfBuilder.h"
#include "PdfsigPeer.h"
#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

// MakePdf's numbering: catalog 1, first page 4, its content 5.
const int kCatalog = 1, kPage = 4, kContent = 5;

const std::string kBcCheck = std::string(TIRVO_SHARED_DIR) + "/tools/bc-check/bc-check";

// An XMP packet as signing tools write it, naming `tool`.
std::string Xmp(const std::string& tool) {
    const std::string xml =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"" +
        tool + "\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return Stream(xml, "/Type /Metadata /Subtype /XML");
}

// The text of `body` with every `from` replaced by `to`.
std::string Replaced(std::string body, const std::string& from, const std::string& to) {
    for (size_t at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size()))
        body.replace(at, from.size(), to);
    return body;
}

// The number of the object that holds the form's "Fields": the catalog
// when the form is direct, else the form dictionary.
int FormHolder(const std::string& pdf) {
    const std::string catalog = LastBody(pdf, kCatalog);
    const size_t at = catalog.find("/AcroForm");
    if (at == std::string::npos || catalog.find("/Fields", at) != std::string::npos) return kCatalog;
    return std::atoi(catalog.c_str() + at + 9);
}

class CounterSignatureTest : public PdfsigPeerTest {
protected:
    void SetUp() override {
        PdfsigPeerTest::SetUp();
        MakeNssDatabase();
    }

    // `pdf` signed by pdfsig: a new field `field`, or with `extra` alone.
    std::string Pdfsig(const std::string& pdf, const std::string& field, const std::string& extra = "") {
        WriteFile(tmp.File("in.pdf"), pdf);
        if (!SignWithPdfsig(tmp.File("in.pdf"), tmp.File("out.pdf"), extra, field)) return std::string();
        return ReadFile(tmp.File("out.pdf"));
    }

    // `pdf` with one of our seals on its first page.
    std::string OurSeal(const std::string& pdf) {
        LibPtr lib = ReadyLib(signer.get(), pdf, 6144);
        return lib->SignSeal(0, 300, 300) ? Bytes(lib.get()) : std::string();
    }

    // Every signature valid for the BouncyCastle checker.
    void ExpectBcValid(const std::string& pdf) {
        WriteFile(tmp.File("bc.pdf"), pdf);
        std::string report;
        pdftest::Run("'" + kBcCheck + "' pdf '" + tmp.File("bc.pdf") + "'", &report);
        EXPECT_NE(std::string::npos, report.find("VALID pdf")) << report;
        EXPECT_EQ(std::string::npos, report.find("INVALID")) << report;
    }
};

// A signature field "Empty" whose widget shows appearance stream `ap`;
// with `shared`, a second unsigned field "Other" shows the same stream.
std::string WithEmptyField(const std::string& pdf, bool shared) {
    const int field = NextObject(pdf), ap = field + 1, other = field + 2;
    const std::string widget = "/Type /Annot /Subtype /Widget /FT /Sig /Rect [50 50 150 100] /F 4 /P 4 0 R"
                               " /AP << /N " + Ref(ap) + " >>";
    std::vector<std::pair<int, std::string>> objects = {
        {field, "<< " + widget + " /T (Empty) >>"},
        {ap, Stream("0 0 1 rg 0 0 100 50 re f", "/Type /XObject /Subtype /Form /BBox [0 0 100 50]")}};
    std::string kids = Ref(field);
    if (shared) {
        objects.push_back({other, "<< " + widget + " /T (Other) >>"});
        kids += " " + Ref(other);
    }
    objects.push_back({kPage, WithEntry(LastBody(pdf, kPage), "/Annots [" + kids + "]")});
    objects.push_back({kCatalog, WithEntry(LastBody(pdf, kCatalog), "/AcroForm << /Fields [" + kids + "] >>")});
    return AppendUpdate(pdf, objects);
}

std::string WithMetadata(const std::string& pdf) {
    const int metadata = NextObject(pdf);
    return AppendUpdate(pdf, {{metadata, Xmp("first")},
                              {kCatalog, WithEntry(LastBody(pdf, kCatalog), "/Metadata " + Ref(metadata))}});
}

// The metadata object of the catalog (WithMetadata's).
int MetadataOf(const std::string& pdf) {
    const std::string catalog = LastBody(pdf, kCatalog);
    return std::atoi(catalog.c_str() + catalog.find("/Metadata") + 9);
}

// A security store: catalog "DSS" -> dictionary -> "Certs" list object.
std::string WithStore(const std::string& pdf, int* store, int* certs) {
    *store = NextObject(pdf);
    *certs = *store + 1;
    return AppendUpdate(pdf, {{*store, "<< /Certs " + Ref(*certs) + " >>"},
                              {*certs, "[" + Ref(*store + 2) + "]"},
                              {*store + 2, Stream("certificate one")},
                              {kCatalog, WithEntry(LastBody(pdf, kCatalog), "/DSS " + Ref(*store))}});
}

// The store's lists replaced by longer ones, with revocation data and VRI.
std::string StoreGrown(const std::string& pdf, int store, int certs, const std::string& extraKey = "") {
    const int cert = NextObject(pdf), crl = cert + 1, ocsp = cert + 2;
    return AppendUpdate(pdf, {{cert, Stream("certificate two")},
                              {crl, Stream("revocation list")},
                              {ocsp, Stream("ocsp response")},
                              {certs, "[" + Ref(store + 2) + " " + Ref(cert) + "]"},
                              {store, "<< /Type /DSS /Certs " + Ref(certs) + " /CRLs [" + Ref(crl) + "] /OCSPs [" +
                                           Ref(ocsp) + "] /VRI << /A1B2 << /Cert [" + Ref(cert) + "] >> >> " +
                                           extraKey + " >>"}});
}

// Our hand-written signature in field "Empty" (WithEmptyField's), its own
// appearance stream rewritten in place.
std::string SignEmptyField(const std::string& pdf, IPdfEvent* signer) {
    const std::string marker = "/T (Empty)";
    const size_t at = pdf.rfind(marker);
    const size_t head = pdf.rfind(" 0 obj", at);
    const int number = std::atoi(pdf.c_str() + pdf.rfind('\n', head) + 1);
    const std::string body = LastBody(pdf, number);
    const int ap = std::atoi(body.c_str() + body.find("/N ") + 3);
    const int value = NextObject(pdf);
    const std::string update = AppendUpdate(
        pdf, {{value, SignatureDict()},
              {number, WithEntry(body, "/V " + Ref(value) + " /M (D:20260101120000Z)")},
              {ap, Stream("1 0 0 rg 0 0 100 50 re f", "/Type /XObject /Subtype /Form /BBox [0 0 100 50]")}});
    return FillSignature(update, signer);
}

// Our hand-written signature in a new field "Kid" whose widget names no
// parent and is listed only in the field's "Kids".
std::string SignNewKidField(const std::string& pdf, IPdfEvent* signer) {
    const int field = NextObject(pdf), widget = field + 1, value = field + 2;
    const int holder = FormHolder(pdf);
    const std::string update =
        AppendUpdate(pdf, {{field, "<< /FT /Sig /T (Kid) /V " + Ref(value) + " /Kids [" + Ref(widget) + "] >>"},
                           {widget, "<< /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 4 0 R >>"},
                           {value, SignatureDict()},
                           {kPage, WithArrayItem(LastBody(pdf, kPage), "/Annots", Ref(widget))},
                           {holder, WithArrayItem(LastBody(pdf, holder), "/Fields", Ref(field))}});
    return FillSignature(update, signer);
}

struct Row {
    const char* name;
    std::function<std::string()> make;
    int signatures;
    bool allowed;  // the first signature: only signing after it
};

TEST_F(CounterSignatureTest, HonestSignersMayFollowAndNothingElse) {
    const std::string plain = MakePdf(595, 842);
    int store = 0, certs = 0;
    const Row rows[] = {
        {"pdfsig twice on a file without Info", [&] { return Pdfsig(Pdfsig(plain, "First"), "Second"); }, 2, true},
        {"XMP rewritten in place, then pdfsig",
         [&] {
             const std::string sealed = OurSeal(WithMetadata(plain));
             return Pdfsig(AppendUpdate(sealed, {{MetadataOf(sealed), Xmp("second")}}), "Second");
         },
         2, true},
        {"XMP replaced by a new stream, then pdfsig",
         [&] {
             const std::string sealed = OurSeal(WithMetadata(plain));
             const int metadata = NextObject(sealed);
             const std::string catalog =
                 Replaced(LastBody(sealed, kCatalog), "/Metadata " + Ref(MetadataOf(sealed)), "/Metadata " + Ref(metadata));
             return Pdfsig(AppendUpdate(sealed, {{metadata, Xmp("second")}, {kCatalog, catalog}}), "Second");
         },
         2, true},
        {"XMP and the page content rewritten, then pdfsig",
         [&] {
             const std::string sealed = OurSeal(WithMetadata(plain));
             return Pdfsig(AppendUpdate(sealed, {{MetadataOf(sealed), Xmp("second")},
                                                 {kContent, Stream("BT /F1 12 Tf 20 20 Td (Paid) Tj ET")}}),
                           "Second");
         },
         2, false},
        {"metadata rewritten as something else than XMP",
         [&] {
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
        {"a new widget linked only through its field's Kids",
         [&] { return SignNewKidField(OurSeal(plain), signer.get()); }, 2, true},
        {"security store lists replaced by longer ones, then pdfsig",
         [&] {
             const std::string stored = WithStore(OurSeal(plain), &store, &certs);
             return Pdfsig(StoreGrown(stored, store, certs), "Second");
         },
         2, true},
        {"security store given an action",
         [&] {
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string pdf = row.make();
        ASSERT_FALSE(pdf.empty());
        // Every signature is sound for pdfsig, BouncyCastle and us.
        ExpectAgreement(pdf, static_cast<size_t>(row.signatures), true);
        ExpectBcValid(pdf);
        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        ASSERT_TRUE(LoadBytes(lib.get(), pdf));
        ASSERT_EQ(1, lib->ParseSignature());
        ASSERT_EQ(row.signatures, lib->GetSignatureCount());
        // Signatures come in the form's field order; the first one made is
        // the one other revisions follow.
        for (int i = 0; i < row.signatures; ++i) {
            const bool first = lib->IsLastSignature(i) == 0;
            const bool allowed = row.allowed || !first;
            EXPECT_EQ(allowed ? 1 : 0, lib->CheckSignature(i)) << i;
            if (first)
                EXPECT_EQ(row.allowed ? static_cast<int>(KXPDF_UPDATED_AFTER)
                                      : static_cast<int>(KXPDF_ERR_CHANGED_AFTER),
                          lib->GetLastError());
        }
    }
}

}  // namespace
