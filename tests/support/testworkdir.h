#pragma once

#include <QString>
#include <QTemporaryDir>

// Moves the process into a fresh temporary directory for its lifetime, so each
// test has its own data.db and programs/, and moves back on destruction.
class TestWorkDir
{
public:
    TestWorkDir();
    ~TestWorkDir();
    TestWorkDir(const TestWorkDir&) = delete;
    TestWorkDir& operator=(const TestWorkDir&) = delete;

    QString path() const { return dir.path(); }
    bool isValid() const { return dir.isValid(); }

private:
    QTemporaryDir dir;
    QString previous;
};
