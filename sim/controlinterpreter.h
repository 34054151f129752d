#pragma once

#include <QString>
#include <QStringList>

class DoserSimulator;

// The simulator's control language: one command per line, one line back.
//
//   silence A | answer A | corrupt A [N] | late A [N] | garble A [N]
//   alarm A E | clear A | negative A [W] | preload A W | counter A V
//   status [A] | help
//
// Answers begin with "ok" or "error:". An empty line is no command and gets
// no answer.
class ControlInterpreter
{
public:
    explicit ControlInterpreter(DoserSimulator& simulator);

    QString execute(const QString& line) const;
    static QString helpText();

private:
    QString dispatch(const QString& command, const QStringList& args) const;
    QString status(const QStringList& args) const;
    QString doserStatus(int address) const;
    QString lineFault(const QString& command, const QStringList& args) const;
    QString doserFault(const QString& command, const QStringList& args) const;

    DoserSimulator& sim;
};
