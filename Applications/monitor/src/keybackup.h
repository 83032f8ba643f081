// Where the renewal keeps a key's data files while the key is cleared: one
// file per key serial in a private folder of the user (0700; file 0600,
// written whole or not at all).
#pragma once

#include <QString>

#include "certrecords.h"

namespace KeyBackup {

// The private folder (made when missing); empty when it cannot be made safe.
QString Folder();
// Folder + the serial with every byte outside [A-Za-z0-9_-] written as %XX
// + ".dat"; empty when there is no safe folder.
QString FilePath(const std::string& keySN);
// Reads a backup: its bytes up to the first NUL, as UTF-8 JSON. False when
// missing, empty, unreadable or undecodable.
bool Read(const QString& path, KeyInfoSave& save);

} // namespace KeyBackup
