// A cipher run whose output goes to a file, fed in pieces: the streamed
// symmetric forms and the opening of envelopes into a file. Output bytes
// are wiped once written; a failed piece makes every later step fail with
// its code, and the output file is only committed by a clean Finish.
#pragma once

#include "Der.h"
#include "OutFile.h"
#include "SymmCipher.h"
#include "tirvo_crypto_errors.h"

namespace tc {

class CipherFile {
public:
    SymmRun run;
    OutFile out;

    // Runs these bytes and writes what comes out. TC_ERR_INVALID_PARAM for
    // null data of nonzero length, TC_ERR_IO for a failed write.
    int Feed(const unsigned char* data, size_t length);
    // The last block, then fsync and rename over the target.
    int Finish();
    // The code of the first failed piece (TC_OK when none failed).
    int Broken() const { return m_broken; }

private:
    Bytes m_chunk;
    int m_broken = TC_OK;
};

} // namespace tc
