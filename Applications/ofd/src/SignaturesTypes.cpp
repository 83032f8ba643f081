/*
 * Frees both heap objects of each pair held in Entries.
 */
#include "SignaturesTypes.h"

Signatures::~Signatures()
{
    for (auto& entry : Entries) {
        delete entry.first;
        delete entry.second;
    }
}
