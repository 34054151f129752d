#pragma once

#include "batchsteps.h"
#include "consoleonline.h"
#include "modalclicker.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

// The operator at a batch: "Да" to a restore, Continue once a stopped batch's
// doser 1 answers, Ok at the end. On a timer, so that it also acts inside the
// event loop of a question the window is asking.
class BatchOperator
{
public:
    explicit BatchOperator(ConsoleOnLine& line)
        : line(line)
    {
        QObject::connect(&eyes, &QTimer::timeout, [this] { look(); });
        eyes.start(50);
    }
    bool finished(int timeoutMs = 40000)
    {
        return QTest::qWaitFor([this] { return !line.running() && !line.stopped() && sawEnd; }, timeoutMs);
    }
    bool running(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this] { return line.running(); }, timeoutMs);
    }
    bool restoreOffered() const { return restores > 0; }
    int restoresOffered() const { return restores; }

private:
    void look()
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (!box->isVisible())
                return;
            if (box->text() == BatchSteps::restoreQuestion) {
                restores += 1;
                ModalClicker::clickNow(QStringLiteral("Да"));
            } else if (box->text() == BatchSteps::batchDone) {
                sawEnd = true;
                ModalClicker::clickNow(QStringLiteral("Ok"));
            }
            return;
        }
        if (line.stopped() && line.button("continueButton")->isEnabled() && line.state(1) == QStringLiteral("ОСТАНОВ"))
            QTest::mouseClick(line.button("continueButton"), Qt::LeftButton);
    }

    ConsoleOnLine& line;
    QTimer eyes;
    bool sawEnd = false;
    int restores = 0;
};
