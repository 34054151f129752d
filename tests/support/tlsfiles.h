#pragma once

#include <QString>

// Certificates for a TLS broker on 127.0.0.1, made with the openssl tool in
// a dir of the test's: a CA, a server key and certificate for the IP address
// 127.0.0.1 signed by it, and an unrelated CA that a client may wrongly trust.
// EC P-256 keys (quick to make), valid for two days.
class TlsFiles
{
public:
    explicit TlsFiles(const QString& dir);

    // Makes all the files; false with problem() when openssl failed.
    bool make();

    QString caCert() const { return path(QStringLiteral("ca.crt")); }
    QString caKey() const { return path(QStringLiteral("ca.key")); }
    QString serverCert() const { return path(QStringLiteral("server.crt")); }
    QString serverKey() const { return path(QStringLiteral("server.key")); }
    QString otherCaCert() const { return path(QStringLiteral("other-ca.crt")); }
    QString problem() const { return lastProblem; }

private:
    QString path(const QString& name) const { return dir + QLatin1Char('/') + name; }
    QString configPath() const { return path(QStringLiteral("openssl.cnf")); }
    bool writeConfig() const;
    bool makeCa(const QString& name, const QString& key, const QString& cert);
    bool makeServer();
    bool openssl(const QStringList& arguments);

    QString dir;
    QString tool;
    QString lastProblem;
};
