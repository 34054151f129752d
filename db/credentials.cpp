/*
 * Hashes and verifies secrets through libsodium, and decides which ones a role may have. Each
 * hashing method asks ready() first and returns an empty array, or false, when the library did not
 * start. PINs and passwords go through hash() and matches(), where every hash gets a random salt;
 * badge codes go through badgeKey(), whose fixed salt makes the result repeatable.
 */
#include "db/credentials.h"

#include <sodium.h>

#include <vector>

// The string from hash() carries its own limits, so matches() needs none. A badge key does not:
// changing either value changes every key, and stored ones are no longer found.
const unsigned long long Credentials::OpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
const size_t Credentials::MemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

namespace {

// Cleared before it is freed: a secret must not linger in the heap.
class SecretBytes
{
public:
    explicit SecretBytes(const QString& secret)
        : bytes(secret.toUtf8())
    {
    }
    // Unlike a plain memset before a free, sodium_memzero is not optimised away.
    ~SecretBytes() { sodium_memzero(bytes.data(), size_t(bytes.size())); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    const char* data() const { return bytes.constData(); }
    unsigned long long size() const { return (unsigned long long)bytes.size(); }

private:
    QByteArray bytes;
};

} // namespace

bool Credentials::ready()
{
    // sodium_init() returns 1 when the library was already started, which is success too.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

QByteArray Credentials::hash(const QString& secret)
{
    if (!ready())
        return QByteArray();
    const SecretBytes bytes(secret);
    std::vector<char> out(crypto_pwhash_STRBYTES, 0);
    if (crypto_pwhash_str(out.data(), bytes.data(), bytes.size(), OpsLimit, MemLimit) != 0)
        return QByteArray();
    return QByteArray(out.data());
}

bool Credentials::matches(const QByteArray& stored, const QString& secret)
{
    // A text filling all of crypto_pwhash_STRBYTES would leave no room for the terminating zero
    // the verifier needs.
    if (!ready() || stored.isEmpty() || stored.size() >= int(crypto_pwhash_STRBYTES))
        return false;
    const SecretBytes bytes(secret);
    std::vector<char> text(crypto_pwhash_STRBYTES, 0);
    std::copy(stored.begin(), stored.end(), text.begin());
    return crypto_pwhash_str_verify(text.data(), bytes.data(), bytes.size()) == 0;
}

QByteArray Credentials::badgeKey(const QString& code, const QByteArray& salt)
{
    if (!ready() || salt.size() != int(crypto_pwhash_SALTBYTES))
        return QByteArray();
    const SecretBytes bytes(code);
    QByteArray key(32, '\0');
    if (crypto_pwhash(reinterpret_cast<unsigned char*>(key.data()), (unsigned long long)key.size(), bytes.data(),
                      bytes.size(), reinterpret_cast<const unsigned char*>(salt.constData()), OpsLimit, MemLimit,
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        return QByteArray();
    return key.toHex();
}

QByteArray Credentials::newSalt()
{
    if (!ready())
        return QByteArray();
    QByteArray salt(int(crypto_pwhash_SALTBYTES), '\0');
    randombytes_buf(salt.data(), size_t(salt.size()));
    return salt;
}

bool Credentials::isPin(const QString& secret)
{
    if (secret.isEmpty())
        return false;
    // Only ASCII digits count; other Unicode digits make it a password.
    for (const QChar c : secret) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString Credentials::refusal(const QString& secret, Role role)
{
    if (secret.size() > LongestSecret)
        return QStringLiteral("PIN или пароль длиннее %1 знаков").arg(LongestSecret);
    // "1234567" is judged by the role's PIN length, "abc4567" is refused as a password under 8.
    if (isPin(secret)) {
        const int shortest = Roles::shortestPin(role);
        if (secret.size() < shortest)
            return QStringLiteral("PIN короче %1 цифр (роль «%2»)").arg(shortest).arg(Roles::title(role));
        return QString();
    }
    if (secret.trimmed().isEmpty())
        return QStringLiteral("PIN или пароль не задан");
    if (secret.size() < ShortestPassword)
        return QStringLiteral("пароль короче %1 знаков").arg(ShortestPassword);
    return QString();
}
