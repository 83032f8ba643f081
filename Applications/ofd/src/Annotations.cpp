/*
 * Frees the annotation tree from the top down: a page's list, its annotations, their appearances
 * and the content.
 */
#include "Annotations.h"

#include "PageTypes.h"

Appearance::~Appearance()
{
    delete Content;
}

Annot::~Annot()
{
    delete Appearance;
}

PageAnnot::~PageAnnot()
{
    qDeleteAll(Annots);
}
