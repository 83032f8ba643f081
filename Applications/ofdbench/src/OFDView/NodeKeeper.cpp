/*
 * Keeps the drawn pages in a list from oldest to newest, with a hash from item to list position,
 * so that a redraw or a removal needs no search through the list.
 */
#include "NodeKeeper.h"

#include "GraphicsOfdItem.h"

void NodeKeeper::Drawn(GraphicsOfdItem* item)
{
    auto place = m_places.find(item);
    if (place != m_places.end()) {
        // Splicing moves the entry without invalidating the iterator stored in the hash.
        m_order.splice(m_order.end(), m_order, place.value());
    } else {
        m_places.insert(item, m_order.insert(m_order.end(), item));
        m_nodes += item->GetWeight();
    }
    // With pages of 30000, 15000 and now 10000 the total is 55000, so the first goes and 25000
    // remain. The page just drawn stays even if it exceeds the limit alone.
    while (m_nodes > kMaxNodes && m_order.front() != item) {
        GraphicsOfdItem* oldest = m_order.front();
        // The weight must be read before Unload, which sets it to 0.
        m_nodes -= oldest->GetWeight();
        m_places.remove(oldest);
        m_order.pop_front();
        oldest->Unload();
    }
}

void NodeKeeper::Forget(GraphicsOfdItem* item)
{
    auto place = m_places.find(item);
    if (place == m_places.end())
        return;
    m_nodes -= item->GetWeight();
    m_order.erase(place.value());
    m_places.erase(place);
}
