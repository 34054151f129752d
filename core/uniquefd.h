/*
 * Move-only owner of a descriptor, with -1 for none; moves go through release(), so a single
 * object is left to close it.
 */
#pragma once

#include <unistd.h>

#include <utility>

// Owns one file descriptor and closes it on destruction.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : descriptor(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : descriptor(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return descriptor; }
    bool isValid() const { return descriptor >= 0; }

    // The caller takes over the closing; this object is left empty, so its destructor does
    // nothing.
    int release() { return std::exchange(descriptor, -1); }
    void reset(int fd = -1)
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = fd;
    }

private:
    int descriptor = -1;
};
