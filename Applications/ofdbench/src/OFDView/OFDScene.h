#pragma once

#include <QGraphicsScene>

// The page view's scene; it owns the page items.
class OFDScene : public QGraphicsScene {
    Q_OBJECT

public:
    explicit OFDScene(QObject* parent = nullptr);
    ~OFDScene() override;
    // Deletes every item, then clears the scene.
    void Clear();
};
