#include "OFDScene.h"

#include <QGraphicsItem>

OFDScene::OFDScene(QObject* parent)
    : QGraphicsScene(parent)
{
}

OFDScene::~OFDScene()
{
    Clear();
}

void OFDScene::Clear()
{
    // Top-level items only: deleting one deletes its children.
    const QList<QGraphicsItem*> all = items(Qt::DescendingOrder);
    for (QGraphicsItem* item : all) {
        if (!item->parentItem())
            delete item;
    }
    clear();
}
