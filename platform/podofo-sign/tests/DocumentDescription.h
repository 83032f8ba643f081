#ifndef DOCUMENT_DESCRIPTION_H
#define DOCUMENT_DESCRIPTION_H

#include <podofo/podofo.h>

#include <string>

// Everything a reader of a loaded document can tell, each object read in
// full (its value, its stream, its state before and after); dates made on
// loading left out. Two loaders agree when their descriptions do.
std::string DescribeDocument(PoDoFo::PdfMemDocument& doc);

// What the object library loads for update from `bytes`: its description,
// or its error.
std::string LibraryLoad(const std::string& bytes);

#endif
