#pragma once

#include "line/operatorprompts.h"

#include <QStringList>

#include <functional>

// The operator as a script: each question takes the next answer given
// ("Да", "Нет"; "Ok" or "Отчёт" for the end of a batch; "Отмена" for the
// lots), and everything asked, told and noticed is kept to be checked. A
// question with no answer left is answered as a closed box is: "Нет".
class ScriptedPrompts : public OperatorPrompts
{
public:
    void answer(const QString& text) { answers.append(text); }
    int answersLeft() const { return int(answers.size()); }

    QStringList asked;
    QStringList told;
    QStringList notices;
    QStringList summaries;

    bool ask(const QString& question, const QString&) override
    {
        asked.append(question);
        return next() == QStringLiteral("Да");
    }
    void tell(const QString& message, const QString&) override { told.append(message); }
    bool warnLine(const QString& message, const QString&) override
    {
        told.append(message);
        return true;
    }
    std::optional<QList<QString>> lots(const QList<LotAsked>& dosers) override
    {
        asked.append(QStringLiteral("lots"));
        if (next() == QStringLiteral("Отмена"))
            return std::nullopt;
        QList<QString> typed;
        for (const LotAsked& doser : dosers)
            typed.append(QStringLiteral("L-%1").arg(doser.number));
        return typed;
    }
    Ending batchDone(const QString& summary) override
    {
        told.append(QStringLiteral("Задание выполнено"));
        summaries.append(summary);
        return next() == QStringLiteral("Отчёт") ? Ending::Report : Ending::Ok;
    }
    void notice(const QString& text) override { notices.append(text); }
    void refusal(const QString& text) override { notices.append(text); }
    bool questionOpen() const override { return false; }
    void dropQuestion() override {}
    // Refused actions are kept; an authorisation is given when "Разрешить" is
    // next, by the Мастер authorise() signs in (when set).
    bool permit(AuditAction action) override
    {
        refused.append(AuditActions::key(action));
        if (next() != QStringLiteral("Разрешить"))
            return false;
        return !authorise || authorise(action);
    }
    std::function<bool(AuditAction)> authorise;
    // The next answer is the reason; "Отмена" cancels.
    std::optional<QString> reason(AuditAction, const QString& what) override
    {
        asked.append(what);
        const QString given = next();
        if (given == QStringLiteral("Отмена"))
            return std::nullopt;
        return given;
    }

    QStringList refused;

private:
    QString next() { return answers.isEmpty() ? QString() : answers.takeFirst(); }

    QStringList answers;
};
