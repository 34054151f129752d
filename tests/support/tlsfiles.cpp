/*
 * Drives the openssl command line tool to build a small set of test certificates in one directory.
 * make() finds the tool and writes the config first, because the later commands need both. Two
 * self-signed CAs follow, and the server certificate comes last, since it is signed with the first
 * CA's key. The chain stops at the first failure, and lastProblem keeps the reason.
 */
#include "tlsfiles.h"

#include "servertools.h"

#include <QSaveFile>

namespace {

const QString validDays = QStringLiteral("2");
const QString serverName = QStringLiteral("/CN=127.0.0.1");

// Our own config, so that the machine's openssl.cnf adds nothing of its own.
const char config[] = R"([req]
distinguished_name = name
prompt = no
[name]
CN = unused
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// Arguments that make req create a new key at keyPath. -nodes leaves the key unencrypted, so no
// command stops to ask for a passphrase.
QStringList newEcKey(const QString& keyPath)
{
    return { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath };
}

} // namespace

TlsFiles::TlsFiles(const QString& directory)
    : dir(directory)
{
}

bool TlsFiles::make()
{
    lastProblem.clear();
    tool = findTool(QStringLiteral("openssl"));
    if (tool.isEmpty()) {
        lastProblem = QStringLiteral("openssl not found (package openssl)");
        return false;
    }
    if (!writeConfig()) {
        lastProblem = QStringLiteral("cannot write ") + configPath();
        return false;
    }
    return makeCa(QStringLiteral("/CN=M42 test CA"), caKey(), caCert())
           && makeCa(QStringLiteral("/CN=M42 unrelated CA"), path(QStringLiteral("other-ca.key")), otherCaCert())
           && makeServer();
}

bool TlsFiles::writeConfig() const
{
    QSaveFile file(configPath());
    // sizeof config counts the closing zero byte, which write() does not send, hence the - 1.
    // QSaveFile puts the file in place only at commit(), so a failed write leaves no half config.
    return file.open(QIODevice::WriteOnly) && file.write(config) == qint64(sizeof config - 1) && file.commit();
}

bool TlsFiles::makeCa(const QString& name, const QString& key, const QString& cert)
{
    return openssl(QStringList{ QStringLiteral("req"), QStringLiteral("-config"), configPath(), QStringLiteral("-x509") }
                   + newEcKey(key)
                   + QStringList{ QStringLiteral("-subj"), name, QStringLiteral("-days"), validDays,
                                  QStringLiteral("-extensions"), QStringLiteral("ca"), QStringLiteral("-out"), cert });
}

// Takes two commands: a request with a new key, then its signing by the first CA. The address
// extension is added at signing, from the server section.
bool TlsFiles::makeServer()
{
    const QString request = path(QStringLiteral("server.csr"));
    return openssl(QStringList{ QStringLiteral("req"), QStringLiteral("-config"), configPath(), QStringLiteral("-new") }
                   + newEcKey(serverKey())
                   + QStringList{ QStringLiteral("-subj"), serverName, QStringLiteral("-out"), request })
           && openssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                        QStringLiteral("-CA"), caCert(), QStringLiteral("-CAkey"), caKey(),
                        QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), validDays,
                        QStringLiteral("-extfile"), configPath(), QStringLiteral("-extensions"), QStringLiteral("server"),
                        QStringLiteral("-out"), serverCert() });
}

bool TlsFiles::openssl(const QStringList& arguments)
{
    const ToolRun run = runTool(tool, arguments);
    if (!run.ok) {
        lastProblem = QStringLiteral("openssl ") + arguments.first() + QStringLiteral(" failed: ") + run.output;
        qWarning("%s", qPrintable(lastProblem));
    }
    return run.ok;
}
