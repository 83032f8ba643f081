// A long call run busy: the window goes on repainting under the busy cursor,
// and clicks, keys and the window system's close request start nothing.
#include <QtTest>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <qpa/qwindowsysteminterface.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "BusyWork.h"

namespace {

// Counts paint events, which arrive through the event loop, so a rising count shows that the loop
// ran.
class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

class BusyWorkTest : public QObject {
    Q_OBJECT
private slots:
    void repaintsAndDropsInputWhileBusy();
    void windowSystemCloseWaitsForTheWork();
};

void BusyWorkTest::repaintsAndDropsInputWhileBusy()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* canvas = new PaintCounter;
    canvas->setMinimumSize(200, 100);
    auto* button = new QPushButton("go");
    auto* field = new QLineEdit;
    layout->addWidget(canvas);
    layout->addWidget(button);
    layout->addWidget(field);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 60000));
    int clicks = 0;
    connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });

    // What the user does while the work runs, seen from the event loop.
    int paintsDuring = 0;
    Qt::CursorShape cursorDuring = Qt::ArrowCursor;
    // Ticks about every 50 ms, so 800 ms of work leaves room for some 16 ticks; the check for at
    // least 5 paints allows for a slow machine.
    QTimer poke;
    poke.setInterval(50);
    connect(&poke, &QTimer::timeout, [&] {
        // update() merely queues a repaint; the count grows once the event loop delivers it.
        canvas->update();
        if (QApplication::overrideCursor())
            cursorDuring = QApplication::overrideCursor()->shape();
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(field, "x");
    });
    // Paints from showing the window are subtracted, so paintsDuring holds those of the run alone.
    const int paintsBefore = canvas->paints;
    // Written by the thread that runs the work and read on the UI thread, hence atomic.
    std::atomic<bool> onWorker{false};
    const std::thread::id ui = std::this_thread::get_id();
    QElapsedTimer clock;
    clock.start();
    poke.start();
    BusyWork::Run([&] {
        onWorker = std::this_thread::get_id() != ui;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    });
    poke.stop();
    paintsDuring = canvas->paints - paintsBefore;

    // Run has to wait for the work: an early return would show less than the 800 ms slept.
    QVERIFY(clock.elapsed() >= 800);
    QVERIFY(onWorker);
    QVERIFY2(paintsDuring >= 5, qPrintable(QString::number(paintsDuring)));
    QCOMPARE(cursorDuring, Qt::WaitCursor);
    QCOMPARE(clicks, 0);
    QVERIFY(field->text().isEmpty());
    QVERIFY(!QApplication::overrideCursor());

    // Afterwards the same input works again.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClicks(field, "x");
    // Exactly one: clicks held back during the run and delivered now would raise the count.
    QCOMPARE(clicks, 1);
    QCOMPARE(field->text(), QString("x"));
}

void BusyWorkTest::windowSystemCloseWaitsForTheWork()
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 60000));
    // Starts false, so the test also fails if the timer does not fire during the run.
    bool visibleAfterClose = false;
    // Fires 100 ms into the 400 ms of work, so the request arrives while the window is busy.
    QTimer::singleShot(100, [&] {
        // Synchronous delivery has the close event handled before the call returns, so isVisible()
        // on the next line shows its effect.
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window.windowHandle());
        visibleAfterClose = window.isVisible();
    });
    BusyWork::Run([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    QVERIFY(visibleAfterClose);
    // Not busy: the same request closes the window.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window.windowHandle());
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(BusyWorkTest)
#include "BusyWorkTest.moc"
