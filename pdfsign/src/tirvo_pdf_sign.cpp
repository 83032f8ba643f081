// Exported entry points of the library.
#include "tirvo_pdf_sign.h"

#include <new>

#include "KXFileIO.h"
#include "KXSigner.h"

namespace {

// The PDF object library prints to stderr unless told not to; done once.
struct QuietPdfLibrary {
    QuietPdfLibrary() {
        PoDoFo::PdfError::EnableDebug(false);
        PoDoFo::PdfError::EnableLogging(false);
    }
};

}  // namespace

IKXPDFLib* IKXPDFLib::CreateInstance(IPdfEvent* event) {
    static QuietPdfLibrary quiet;
    (void)quiet;
    return new (std::nothrow) CKXSigner(event);
}

void IKXPDFLib::ReleaseInstance(IKXPDFLib* lib) { delete lib; }

void CopyFile(const char* src, const char* dst) { KXFileIO::CopyBytes(src, dst); }
