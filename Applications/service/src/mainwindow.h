// The service's main window: never shown; it starts the engines, reads the
// settings and starts the WebSocket server once, 500 ms after the event loop.
#pragma once

#include <QMainWindow>

#include "HttpHandler.h"

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    httpHandler& Handler() { return m_handler; }

private:
    httpHandler m_handler;
};
