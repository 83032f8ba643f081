// GoogleTest main with a QApplication, so that the monitor's widgets, key
// events and nested event loops work in the tests.
#include <QApplication>

#include <gtest/gtest.h>

#include "MonitorTestSupport.h"
#include "uihelpers.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MonitorUi::InitResources();
    MonitorTest::SandboxScope sandbox;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
