#pragma once

#include <QString>

#include <optional>

// A PIN, password or badge code given to a command on standard input. From a
// terminal it is typed without echo (and a secret twice, to catch a slip);
// from a pipe or a file it is one line. It is never written anywhere.
class SecretInput
{
public:
    enum class Problem { None, Missing, Mismatch };

    struct Answer
    {
        QString text;
        Problem problem = Problem::None;
    };

    // prompt: shown on standard error at a terminal only.
    static Answer secret(const QString& prompt, const QString& again);
    static Answer line(const QString& prompt);

    static bool isTerminal();

private:
    static std::optional<QString> readLine(const QString& prompt);
};
