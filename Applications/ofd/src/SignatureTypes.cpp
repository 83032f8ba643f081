/*
 * Each destructor frees what its object owns, so deleting a Signature also releases its
 * references, stamps and seal.
 */
#include "SignatureTypes.h"

#include <QImage>

#include "PaginEx.h"

References::~References()
{
    qDeleteAll(Items);
}

SealImage::~SealImage()
{
    delete Image;
    DestroyPaginEx(SealOfd);
}

SignedInfo::~SignedInfo()
{
    qDeleteAll(StampAnnots);
    delete Provider;
    delete References;
    delete SealImage;
}

Signature::~Signature()
{
    delete SignedInfo;
}
