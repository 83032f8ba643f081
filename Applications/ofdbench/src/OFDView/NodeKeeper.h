// The drawing nodes of the pages one view has drawn, kept up to a total
// weight: past it the nodes of the pages drawn longest ago go, and the
// library releases those pages' content. A page drawn again is read and
// makes its nodes anew. Scrolling through a long document thus holds the
// nodes and content of a few pages, not of all.
#pragma once

#include <QHash>

#include <list>

class GraphicsOfdItem;

class NodeKeeper {
public:
    // About 4 KiB a node: a couple of hundred MiB at most.
    static constexpr int kMaxNodes = 50000;

    // item was just drawn; it may not lose its own nodes.
    void Drawn(GraphicsOfdItem* item);
    // item goes away.
    void Forget(GraphicsOfdItem* item);
    int Nodes() const { return m_nodes; }

private:
    std::list<GraphicsOfdItem*> m_order;  // drawn longest ago first
    QHash<GraphicsOfdItem*, std::list<GraphicsOfdItem*>::iterator> m_places;
    int m_nodes = 0;
};
