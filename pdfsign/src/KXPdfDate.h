// Dates of PDF strings, "D:YYYYMMDDHHmmSSOHH'mm'".
#ifndef KX_PDF_DATE_H
#define KX_PDF_DATE_H

#include <ctime>
#include <string>

namespace KXPdfDate {

// The instant a PDF date names, in seconds since the epoch: the clock time
// is read in the offset the string gives ("Z", "+HH'mm'", "-HH'mm'"; UTC
// when it gives none), never in the zone of this process. Every field after
// the year may be left out from the end. 0 when the text is no such date.
time_t ToTime(const std::string& text);

}  // namespace KXPdfDate

#endif
