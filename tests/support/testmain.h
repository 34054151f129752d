#pragma once

#include "testworkdir.h"

#include <QApplication>
#include <QtTest>

// Like QTEST_MAIN, but every test binary runs in a fresh working directory and
// has the console's images registered.
#define M42_TEST_MAIN(TestObject)                                   \
    int main(int argc, char* argv[])                                \
    {                                                               \
        Q_INIT_RESOURCE(images);                                    \
        QApplication app(argc, argv);                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                    \
        TestWorkDir workDir;                                        \
        TestObject tc;                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                  \
        return QTest::qExec(&tc, argc, argv);                       \
    }

// The same without a GUI application: what runs under it makes no widget.
#define M42_TEST_CORE_MAIN(TestObject)                              \
    int main(int argc, char* argv[])                                \
    {                                                               \
        QCoreApplication app(argc, argv);                           \
        TestWorkDir workDir;                                        \
        TestObject tc;                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                  \
        return QTest::qExec(&tc, argc, argv);                       \
    }
