#pragma once

#include "db/auditaction.h"

#include <QList>
#include <QString>

#include <optional>

// How the line's core asks the operator and tells him: the window answers with
// its message boxes, a test with scripted answers. Every question waits for
// its answer; notices do not.
class OperatorPrompts
{
public:
    // How the operator closed the end-of-batch message.
    enum class Ending { Ok, Report, Closed };
    // A working doser whose lot is asked before a start.
    struct LotAsked
    {
        int number = 0;
        QString product;
        QString lot;
    };

    virtual ~OperatorPrompts() = default;

    // A question: true for "Да".
    virtual bool ask(const QString& question, const QString& title) = 0;
    // A message waited on: the work does not go on until "Ok".
    virtual void tell(const QString& message, const QString& title) = 0;
    // The line cannot do what the operator asked (no doser answering, the port
    // gone); the forms that asked are closed first. True when he answered "Ok".
    virtual bool warnLine(const QString& message, const QString& title) = 0;
    // The lots of the working dosers, in their order; none when cancelled.
    virtual std::optional<QList<QString>> lots(const QList<LotAsked>& dosers) = 0;
    // "Задание выполнено", with each part's figures under it.
    virtual Ending batchDone(const QString& summary) = 0;
    // News the work does not wait for (the record, a doser's format); plain text.
    virtual void notice(const QString& text) = 0;
    // A refused entry, in rich text; the work does not wait for it either.
    virtual void refusal(const QString& text) = 0;
    // A question is open now, or is put away unanswered (read as "Нет").
    virtual bool questionOpen() const = 0;
    virtual void dropQuestion() = 0;
    // The signed-in user's role does not allow the action (or nobody is
    // signed in): he is told which role it needs and may sign in or have a
    // Мастер authorise it on the spot. True when it may go ahead now.
    virtual bool permit(AuditAction action) = 0;
    // Why a change is made, for its audit row: a reason from the short list,
    // with free text; nullopt when he cancels (nothing is changed then).
    // what: the change in a line ("Дозатор 2, вес задания: 50 → 60").
    virtual std::optional<QString> reason(AuditAction action, const QString& what) = 0;
};
