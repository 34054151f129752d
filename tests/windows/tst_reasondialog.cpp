/*
 * Clicks through a ReasonDialog by the names of its child widgets and checks what it then shows,
 * enables and returns. QtTest calls init before a test and cleanup after it, so a test starts with
 * a new dialog, already prepared and shown. Words are typed through the private helper at the end,
 * which opens the on-screen keyboard from the detail field and taps its keys.
 */
#include "db/auditaction.h"
#include "input/lineeditembedded.h"
#include "input/touchsize.h"
#include "tests/input/keyboardprobe.h"
#include "windows/reasondialog.h"
#include "formchild.h"
#include "testmain.h"

#include <QLabel>
#include <QPushButton>

#include <memory>

// The reason a change is made, chosen on the touch screen: the change shown,
// "Ok" only once a reason is chosen ("Другое" with its words), the words
// typed on the on-screen keyboard.
class TestReasonDialog : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dialog = std::make_unique<ReasonDialog>();
        dialog->prepare(QStringLiteral("Дозатор 2, вес задания: 50.0 → 60.0"));
        dialog->show();
    }
    // QtTest calls this after a failed check too, so no dialog stays on the screen for the next
    // test.
    void cleanup() { dialog.reset(); }

    void showsTheChangeAndEveryReason()
    {
        QCOMPARE(child<QLabel>(*dialog, "reasonChange")->text(), QStringLiteral("Дозатор 2, вес задания: 50.0 → 60.0"));
        const QStringList reasons = AuditActions::reasons();
        // Buttons are named by position: reasonButton0 carries reasons().at(0), and so on. The
        // other tests click by these numbers.
        for (int i = 0; i < reasons.size(); ++i) {
            const QPushButton* button = child<QPushButton>(*dialog, qPrintable(QStringLiteral("reasonButton%1").arg(i)));
            QCOMPARE(button->text(), reasons.at(i));
            QVERIFY(button->height() >= TouchSize::Least);
        }
    }

    void okWaitsForAReason_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("typed");   // on the keyboard; empty: nothing typed
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<QString>("reason");  // once Ok is tapped

        QTest::newRow("a reason from the list") << 1 << QString() << true << QStringLiteral("Наладка");
        // The blank only separates the keys for the probe: "5 0" types 50, which is joined to the
        // reason after a colon.
        QTest::newRow("a reason with words") << 0 << QStringLiteral("5 0") << true << QStringLiteral("Ошибка ввода: 50");
        QTest::newRow("Другое without words") << 4 << QString() << false << QString();
        QTest::newRow("Другое with words") << 4 << QStringLiteral("1 2") << true << QStringLiteral("Другое: 12");
        // -1 taps no reason button, so words alone must leave Ok disabled.
        QTest::newRow("words only") << -1 << QStringLiteral("1 2") << false << QString();
    }

    void okWaitsForAReason()
    {
        QFETCH(int, button);
        QFETCH(QString, typed);
        QFETCH(bool, okEnabled);
        QFETCH(QString, reason);

        QPushButton* ok = child<QPushButton>(*dialog, "reasonOkButton");
        QVERIFY(!ok->isEnabled());
        if (button >= 0)
            QTest::mouseClick(child<QPushButton>(*dialog, qPrintable(QStringLiteral("reasonButton%1").arg(button))),
                              Qt::LeftButton);
        if (!typed.isEmpty())
            QVERIFY(type(typed));
        QCOMPARE(ok->isEnabled(), okEnabled);
        // Rows with Ok disabled end here; their reason column is not compared.
        if (!okEnabled)
            return;
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(dialog->reason(), reason);
    }

    void anotherReasonReplacesTheFirst()
    {
        // Two taps in a row: the result must be reason 2 alone, neither reason 0 nor both joined.
        QTest::mouseClick(child<QPushButton>(*dialog, "reasonButton0"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(*dialog, "reasonButton2"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(*dialog, "reasonOkButton"), Qt::LeftButton);
        QCOMPARE(dialog->reason(), AuditActions::reasons().at(2));
    }

    void cancelGivesNoReason()
    {
        // A reason is chosen first, so that Cancel has something to drop.
        QTest::mouseClick(child<QPushButton>(*dialog, "reasonButton1"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(*dialog, "reasonCancelButton"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(dialog->reason(), QString());
    }

    // Asked again, nothing of the last answer is left.
    void preparedAgainIsEmpty()
    {
        // Choice and words are both set, so that prepare() has both to clear; the checks below
        // look at each.
        QTest::mouseClick(child<QPushButton>(*dialog, "reasonButton4"), Qt::LeftButton);
        QVERIFY(type(QStringLiteral("1")));
        dialog->prepare(QStringLiteral("Партия 3: закрыть незавершённой"));
        QVERIFY(!child<QPushButton>(*dialog, "reasonOkButton")->isEnabled());
        QCOMPARE(child<LineEditEmbedded>(*dialog, "reasonDetail")->text(), QString());
        QCOMPARE(child<QLabel>(*dialog, "reasonChange")->text(), QStringLiteral("Партия 3: закрыть незавершённой"));
    }

private:
    // Taps the field, then the keys, then Enter.
    bool type(const QString& keys) const
    {
        LineEditEmbedded* field = child<LineEditEmbedded>(*dialog, "reasonDetail");
        QTest::mouseClick(field, Qt::LeftButton);
        Keyboard* keyboard = field->currentKeyboard();
        // The keyboard is asked for after the tap on the field and may take a moment to show. With
        // none, the helper returns false and the caller's QVERIFY fails.
        if (!keyboard || !QTest::qWaitFor([keyboard] { return keyboard->isVisible(); }))
            return false;
        // "1 2" becomes "1 2 Enter", so the keyboard's entry is finished before Ok is looked at.
        return KeyboardProbe(keyboard).tapAll(keys + QStringLiteral(" Enter"));
    }

    std::unique_ptr<ReasonDialog> dialog;
};

M42_TEST_MAIN(TestReasonDialog)
#include "tst_reasondialog.moc"
