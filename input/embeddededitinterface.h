#pragma once

#include <QString>

// How a keyboard hands the confirmed text back to the field that opened it.
class EmbeddedEditInterface
{
public:
    virtual void enterText(QString text) = 0;

protected:
    // Fields are never deleted through this interface.
    ~EmbeddedEditInterface() = default;
};
