/*
 * Adds up the cost of granted loads in m_taken, so a refused load adds nothing and the destructor
 * returns exactly what was taken.
 */
#include "ParseCharge.h"

#include "PaginExImpl.h"
#include "XmlValues.h"

ParseCharge::~ParseCharge()
{
    if (m_taken)
        m_impl->GiveBack(DocumentBudget::NODES, m_taken);
}

bool ParseCharge::Load(const QString& path, tinyxml2::XMLDocument& doc)
{
    return XmlValues::Load(path, doc, [this](qint64 cost) {
        if (!m_impl->Take(DocumentBudget::NODES, cost))
            return false;
        m_taken += cost;
        return true;
    });
}
