// Finds dictionaries that name a key twice in PDF bytes. Readers differ on
// which value such a key has (the last for some, the first for others,
// resource by resource), so what one shows another may not.
#ifndef KX_REPEATED_KEYS_H
#define KX_REPEATED_KEYS_H

#include <cstddef>
#include <set>
#include <string>
#include <vector>

class CKXRepeatedKeys {
public:
    // True when some dictionary in `data` names a key twice. Strings,
    // comments and stream data are skipped (stream data up to the first
    // "endstream", so nothing after it is missed); nesting deeper than a
    // fixed limit counts as found.
    static bool In(const char* data, size_t size);
    // True when the object whose header starts `data` names a key twice,
    // or when no "stream" or "endobj" outside any dictionary or array ends
    // its value within `size`: the scan reads that one value, as an object
    // parser does, and none of the stream data after it.
    static bool InObject(const char* data, size_t size);
    // In, but the scan ends, with nothing found, at the first of `stops`
    // (ascending offsets into `data`) that it reaches between tokens and
    // outside any dictionary or array: from there on it reads what a scan
    // starting there reads. `*stoppedAt` is that offset, or `size`.
    static bool InUntil(const char* data, size_t size, const std::vector<size_t>& stops, size_t* stoppedAt);

private:
    struct Frame {
        bool dictionary;
        bool expectKey;
        std::set<std::string> keys;
    };
    CKXRepeatedKeys(const char* data, size_t size) : m_data(data), m_size(size) {}
    bool Scan(const std::vector<size_t>& stops, size_t* stoppedAt);
    // One value ended in the innermost dictionary.
    void ValueDone();
    bool Name(const std::string& name);
    void SkipStreamData(size_t* at) const;

    const char* m_data;
    size_t m_size;
    std::vector<Frame> m_frames;
    bool m_oneObject = false;
    bool m_ended = false;  // with m_oneObject: the value's end was reached
};

#endif
