// Fuzz target: the loader of files of plain cross-reference tables, on
// outside bytes. Whatever it loads must be what the object library loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "DocumentDescription.h"
#include "PdfFileDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PoDoFo::PdfError::EnableDebug(false);
    PoDoFo::PdfError::EnableLogging(false);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<PoDoFo::PdfFileDocument> doc(PoDoFo::PdfFileDocument::Load(
        bytes.data(), bytes.size(), PoDoFo::PdfRefCountedInputDevice(bytes.data(), bytes.size())));
    if (doc && LibraryLoad(bytes) != DescribeDocument(*doc)) std::abort();
    return 0;
}
