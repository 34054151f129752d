/*
 * Points descriptor 2 at an unlinked temporary file and puts the saved descriptor back on
 * destruction; text() reads the file in between.
 */
#include "stderrcapture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

StderrCapture::StderrCapture()
{
    char name[] = "/tmp/m42stderrXXXXXX";
    fileFd = mkstemp(name);
    if (fileFd < 0)
        return;
    unlink(name);
    std::fflush(stderr);
    savedFd = dup(STDERR_FILENO);
    dup2(fileFd, STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    if (savedFd >= 0) {
        dup2(savedFd, STDERR_FILENO);
        close(savedFd);
    }
    if (fileFd >= 0)
        close(fileFd);
}

QByteArray StderrCapture::text() const
{
    std::fflush(stderr);
    QByteArray result;
    if (fileFd < 0)
        return result;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n;
    // pread() leaves the file offset alone. Descriptor 2 shares that offset, so moving it would
    // misplace later output.
    while ((n = pread(fileFd, buffer, sizeof buffer, offset)) > 0) {
        result.append(buffer, int(n));
        offset += n;
    }
    return result;
}
