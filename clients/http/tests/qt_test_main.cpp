// GoogleTest entry with a QCoreApplication, so that the client's nested event
// loops and network access work. The settings folders point into a scratch
// folder, so that no test reads or writes the user's real configuration.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "ScratchDir.h"

int main(int argc, char** argv)
{
    ScratchDir config("netcourier-config");
    setenv("XDG_CONFIG_HOME", config.file("user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config.file("system").c_str(), 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
