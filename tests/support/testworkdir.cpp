/*
 * Changes the current directory, and leaves it before dir is removed.
 */
#include "testworkdir.h"

#include <QDir>

TestWorkDir::TestWorkDir()
    : previous(QDir::currentPath())
{
    if (dir.isValid())
        QDir::setCurrent(dir.path());
}

TestWorkDir::~TestWorkDir()
{
    QDir::setCurrent(previous);
}
