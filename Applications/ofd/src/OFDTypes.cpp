/*
 * Frees the package model: each destructor deletes the objects its type owns.
 */
#include "OFDTypes.h"

CT_DocInfo::~CT_DocInfo()
{
    qDeleteAll(CustomDatas);
}

DocBody::~DocBody()
{
    delete DocInfo;
    qDeleteAll(Versions);
    delete Document;
    delete Signatures;
}

OFD::~OFD()
{
    qDeleteAll(DocBodies);
}
