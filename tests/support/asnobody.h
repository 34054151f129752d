#pragma once

#include <QtGlobal>

#include <unistd.h>

// File access as the user nobody while alive; root again after.
class AsNobody
{
public:
    AsNobody() { ok = ::setegid(65534) == 0 && ::seteuid(65534) == 0; }
    ~AsNobody()
    {
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            qFatal("cannot become root again");
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;
    bool ok = false;
};
