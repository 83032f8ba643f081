#pragma once

#include <string>

#include "TBuffer.h"

// Test helpers: a buffer holding the bytes of a string, and back.
inline TCommon::TBuffer Make(const std::string& bytes)
{
    TCommon::TBuffer b;
    b.Append(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    return b;
}

inline std::string Bytes(const TCommon::TBuffer& b)
{
    return b.GetLength() ? std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength()) : std::string();
}
