// Where the renewal keeps a key's data files while the key is cleared: one
// file per key serial in a private folder of the user (0700; file 0600,
// written whole or not at all). A backup outlives an unfinished renewal and
// is put back on the key at the next chance.
#pragma once

#include <QString>

#include "certrecords.h"

namespace KeyBackup {

// A folder of the user's data folder for the monitor alone (made when
// missing, 0700, owned by the user); empty when it cannot be made safe.
QString PrivateDataFolder(const QString& name);
// The backups' private folder.
QString Folder();
// Folder + the serial with every byte outside [A-Za-z0-9_-] written as %XX
// + ".dat"; empty when there is no safe folder.
QString FilePath(const std::string& keySN);
// Reads a backup: its bytes up to the first NUL, as UTF-8 JSON. False when
// missing, empty, unreadable or undecodable.
bool Read(const QString& path, KeyInfoSave& save);
bool Write(const QString& path, const KeyInfoSave& save);

// Writes the files of the key's backup that the plugged key of that serial
// lacks back onto it (PutBack), and sends a call-back the backup records
// ("1" when the key holds the new certificate, else "-3"). Then the backup
// goes when the key holds certificates again and the call-back was
// delivered; else it stays, without files, for the call-back and for the
// old certificate serials that the order query of a new attempt needs. 0
// when nothing is left to put back, 1 when something could not be written
// or read.
int Restore(const std::string& keySN);
// Writes those of the files that the plugged key of that serial lacks; a
// file on the key is never replaced. 0 when none is left missing.
int PutBack(const std::string& keySN, const std::vector<KeyFileData>& files);
// Removes the temporaries of backups whose writing a kill stopped (copies
// of a key's files); for the start of the one monitor, when no write runs.
int RemoveLeftovers();
// Records in the key's backup a call-back the authority is owed for that
// order and new signing certificate; true when it is on disk.
bool NoteCallback(const std::string& keySN, const std::string& applyId, const std::string& signCertSN);
// Whether the plugged key of that serial holds a certificate of certSN:
// 1 yes, 0 no, -1 when the key is not plugged (nothing can be said).
int HoldsCertificate(const std::string& keySN, const std::string& certSN);
// Restore for every plugged key but the one a renewal is working on; the
// number of keys whose files were written back.
int RestoreAll();

} // namespace KeyBackup
