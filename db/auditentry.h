#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// One row of the audit trail before it is written: who, what, on what, from
// which value to which, and why. The sequence number and the hashes are the
// file's to give (AuditTrail).
struct AuditEntry
{
    QDateTime when;          // taken once, written as UTC and as local time
    QString login;           // empty: no user is defined, nobody signs in
    QString fullName;
    QString authLogin;       // the Мастер who authorised it for a lower role
    QString authName;
    QString line;
    QString action;          // AuditTrail's action keys ("batchStart", "signIn", ...)
    QString object;          // "Дозатор 2", a recipe's, product's or user's name, a setting's group
    QString field;
    QString oldValue;
    QString newValue;
    QString reason;
    qint64 idButch = 0;      // the batch it belongs to; 0 for none
};
