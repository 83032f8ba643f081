/*
 * Each content is deleted through the type its tag stands for, so the tag must match what was
 * stored beside it.
 */
#include "Extensions.h"

CT_Extension::~CT_Extension()
{
    for (auto& entry : Contents) {
        switch (entry.first) {
        case Property:
            delete static_cast<PropertyData*>(entry.second);
            break;
        case Data:
            delete static_cast<VariantData*>(entry.second);
            break;
        case ExtendData:
            delete static_cast<LocData*>(entry.second);
            break;
        }
    }
}
