#pragma once

#include <sys/resource.h>

// CPU time (user + system) as getrusage reports it, in seconds.
namespace CpuTime {

inline double seconds(const rusage& usage)
{
    const auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// RUSAGE_SELF (every thread of the process) or RUSAGE_THREAD (the caller's).
inline rusage usageOf(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage;
}

inline double secondsOf(int who)
{
    return seconds(usageOf(who));
}

} // namespace CpuTime
