// The one log function of the monitor: every line at ERROR level in the
// program's daily log file. PINs, key material and file contents never go
// into a log text.
#pragma once

#include <QString>

void WriteLocalLog(const QString& text);

// A result code as the log texts write it: lower-case hex, no leading zeros.
QString HexCode(unsigned int code);
