#pragma once

#include <QString>
#include <QWidget>
#include <QtGlobal>

// A widget of a form by its object name; a missing one stops the test at once
// instead of failing later on a null pointer.
template <typename T>
T* child(const QWidget& form, const char* name)
{
    T* widget = form.findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return widget;
}
