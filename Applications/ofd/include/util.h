// Helpers shared with the OFD desktop program.
#pragma once

#include <QString>

#include <ctime>

// A new, empty working folder of this instance, made exclusively (mode 0700)
// in the user's private temporary folder: "<private>/tirvoOfd/<ms>-<pid>-<n>/".
// Empty when no safe folder can be made.
void GetTempDir(QString& dir);
// A fresh working copy name beside the working folders:
// "<private>/tirvoOfd/<ms>-<pid>-<n>.ofd" (not created).
void MakeTempOfdath(QString& path);
// "yyyyMMddhhmmss", perhaps with a fraction of a second (".763"), followed
// by "Z", or by +hh'mm' / -hhmm...; or "yyyy-MM-dd hh:mm:ss" (also with "T",
// a fraction, and "Z" or an offset; without a zone it is local time): UTC
// seconds. 0 for other forms and for invalid dates.
time_t StringToTime(const QString& text);
