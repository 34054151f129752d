#pragma once

#include "db/role.h"

#include <QByteArray>
#include <QString>

// PINs, passwords and badge codes are kept only as Argon2id hashes
// (libsodium). A secret never leaves this class in any other form.
class Credentials
{
public:
    // Chosen so that one check takes well under half a second on the panel
    // (bench_signin measures it): libsodium's interactive limits.
    static const unsigned long long OpsLimit;
    static const size_t MemLimit;
    static constexpr int LongestSecret = 128;
    static constexpr int LongestPassword = LongestSecret;
    // A password, unlike a PIN, holds a letter; it is at least this long.
    static constexpr int ShortestPassword = 8;

    // libsodium's own start; false when it cannot work on this machine.
    static bool ready();
    // The stored form (an "$argon2id$..." string); empty when hashing failed.
    static QByteArray hash(const QString& secret);
    // The library's verifier, in constant time.
    static bool matches(const QByteArray& stored, const QString& secret);
    // A badge is looked up, not checked against one user: one hash, the same
    // for the same code, under the file's own salt.
    static QByteArray badgeKey(const QString& code, const QByteArray& salt);
    static QByteArray newSalt();

    // All digits: a PIN; anything else is a password.
    static bool isPin(const QString& secret);
    // Why this secret may not be a role's: empty when it may.
    static QString refusal(const QString& secret, Role role);
};
