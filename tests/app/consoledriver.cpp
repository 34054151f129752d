// The console run as its own process and worked by an operator made of code,
// so a test can kill it at any moment and start it again on the same data.db.
//
//   consoledriver start N TASK PRODUCT [N TASK PRODUCT ...]
//       switches dosers N on, gives each its product and task weight, starts a
//       batch ("started"), then works until killed; "done" if the batch ends.
//   consoledriver restore
//       answers "Да" to the restore question, prints what the panels show,
//       waits for the dosers' parameters, presses Continue and exits 0 once
//       "Задание выполнено" is closed with Ok.
//
// Progress goes to stdout one line at a time; any other dialog or a timeout
// ends the process with a non-zero code and a line saying why.
#include "app/consolelook.h"
#include "app/doserpanel.h"
#include "app/m42_orvane.h"
#include "input/lineeditembedded.h"
#include "windows/m42settings.h"
#include "modalclicker.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

constexpr int ParametersTimeoutMs = 10000;
constexpr int BatchTimeoutMs = 60000;

const QString restoreQuestion = QStringLiteral("Последнее задание не завершено.\nВосстановить данные?");
const QString startQuestion = QStringLiteral("Начать новую партию?");
const QString batchDone = QStringLiteral("Задание выполнено");

void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Ends at once: the window may be inside a nested dialog loop.
[[noreturn]] void giveUp(int code, const QString& why)
{
    say(QStringLiteral("error: ") + why);
    std::fflush(stderr);
    std::_Exit(code);
}

// The operator's answers: the text of a question and the button to press.
// Any other message box is a failure of the run.
std::map<QString, QString> answers;
QStringList answered;

void answerDialogs()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    const auto it = answers.find(box->text());
    if (it == answers.end())
        giveUp(3, QStringLiteral("unexpected dialog: ") + box->text());
    const QString text = box->text();
    if (!ModalClicker::clickNow(it->second))
        giveUp(3, QStringLiteral("no button ") + it->second + QStringLiteral(" on: ") + text);
    answered << text;
}

QGroupBox* panel(const QWidget& window, int number)
{
    return window.findChild<QGroupBox*>(QStringLiteral("containerM42_%1%1").arg(number));
}

QString labelText(const QWidget& window, int number, DoserPanel::Kind kind)
{
    const QLabel* label = DoserPanel(&window, number).label(kind);
    return label ? label->text() : QString();
}

// The minus tolerance is the last parameter asked for when a doser is switched
// on: once it is shown, its scale, unit and capacity are known too.
bool parametersRead(const QWidget& window, int number)
{
    const DoserPanel shown(&window, number);
    return labelText(window, number, DoserPanel::StateLabel) == QStringLiteral("ОСТАНОВ")
        && !shown.fieldText(DoserPanel::MinusField).isEmpty()
        && !labelText(window, number, DoserPanel::UnitLabel).isEmpty();
}

void waitParameters(const QWidget& window, const QList<int>& numbers)
{
    for (int n : numbers) {
        if (!QTest::qWaitFor([&] { return parametersRead(window, n); }, ParametersTimeoutMs))
            giveUp(4, QStringLiteral("doser %1 parameters not read, state \"%2\"")
                          .arg(n)
                          .arg(labelText(window, n, DoserPanel::StateLabel)));
    }
}

void press(const QWidget& window, const char* name)
{
    auto* button = window.findChild<QPushButton*>(QString::fromLatin1(name));
    if (!button || !button->isEnabled())
        giveUp(5, QStringLiteral("%1 is not enabled").arg(QString::fromLatin1(name)));
    QTest::mouseClick(button, Qt::LeftButton);
}

m42Settings* doserSettings()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (auto* dialog = qobject_cast<m42Settings*>(w))
            return dialog;
    }
    return nullptr;
}

// Through the doser settings dialog, as the operator picks a product.
void chooseProduct(const QWidget& window, int number, const QString& product)
{
    press(window, "m42SettingsButton");
    m42Settings* dialog = doserSettings();
    if (!dialog || !dialog->isVisible())
        giveUp(5, QStringLiteral("doser settings dialog not shown"));
    auto* id = dialog->findChild<QComboBox*>(QStringLiteral("m42Id"));
    auto* products = dialog->findChild<QComboBox*>(QStringLiteral("productType"));
    const int item = products ? products->findText(product) : -1;
    if (!id || item < 0)
        giveUp(5, QStringLiteral("product %1 not offered").arg(product));
    id->setCurrentIndex(number - 1);
    products->setCurrentIndex(item);
    dialog->close();
    if (!panel(window, number)->title().endsWith(QStringLiteral(" - ") + product))
        giveUp(5, QStringLiteral("doser %1 has no product: %2").arg(number).arg(panel(window, number)->title()));
}

void tick(const QWidget& window, int number)
{
    QGroupBox* box = panel(window, number);
    box->setChecked(true);
    emit box->clicked(true);
}

int start(const QWidget& window, const QStringList& setup)
{
    if (setup.isEmpty() || setup.size() % 3 != 0)
        giveUp(2, QStringLiteral("start needs triples: doser task product"));
    QList<int> numbers;
    for (int k = 0; k < setup.size(); k += 3)
        numbers << setup.at(k).toInt();
    for (int n : numbers)
        tick(window, n);
    waitParameters(window, numbers);
    for (int k = 0; k < setup.size(); k += 3)
        chooseProduct(window, numbers.at(k / 3), setup.at(k + 2));
    for (int k = 0; k < setup.size(); k += 3) {
        LineEditEmbedded* task = DoserPanel(&window, numbers.at(k / 3)).field(DoserPanel::TaskField);
        task->enterText(setup.at(k + 1));
        say(QStringLiteral("task %1 %2").arg(numbers.at(k / 3)).arg(task->text()));
    }
    answers[startQuestion] = QStringLiteral("Да");
    press(window, "startButton");
    if (!answered.contains(startQuestion))
        giveUp(6, QStringLiteral("the batch did not start"));
    say(QStringLiteral("started"));
    if (!QTest::qWaitFor([] { return answered.contains(batchDone); }, BatchTimeoutMs))
        giveUp(7, QStringLiteral("not killed and not done"));
    for (int n : numbers)
        say(QStringLiteral("final %1 done=%2").arg(n).arg(labelText(window, n, DoserPanel::DispensedLabel)));
    say(QStringLiteral("done"));
    return 0;
}

int restore(M42_Orvane& window)
{
    answers[restoreQuestion] = QStringLiteral("Да");
    window.restoreLastSession();
    if (!answered.contains(restoreQuestion))
        giveUp(6, QStringLiteral("no unfinished batch offered"));
    QList<int> numbers;
    for (int n = 1; n <= 5; ++n) {
        if (!panel(window, n)->isChecked())
            continue;
        numbers << n;
        say(QStringLiteral("restored %1 task=%2 done=%3")
                .arg(n)
                .arg(DoserPanel(&window, n).fieldText(DoserPanel::TaskField),
                     labelText(window, n, DoserPanel::DispensedLabel)));
    }
    const auto* continueButton = window.findChild<QPushButton*>(QStringLiteral("continueButton"));
    say(QStringLiteral("continue %1").arg(continueButton->isEnabled() ? "enabled" : "disabled"));
    waitParameters(window, numbers);
    press(window, "continueButton");
    say(QStringLiteral("continued"));
    if (!QTest::qWaitFor([] { return answered.contains(batchDone); }, BatchTimeoutMs))
        giveUp(7, QStringLiteral("the restored batch did not end"));
    for (int n : numbers)
        say(QStringLiteral("final %1 done=%2").arg(n).arg(labelText(window, n, DoserPanel::DispensedLabel)));
    say(QStringLiteral("done"));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    const QString mode = arguments.value(0);
    if (mode != QStringLiteral("start") && mode != QStringLiteral("restore"))
        giveUp(2, QStringLiteral("usage: consoledriver start N TASK PRODUCT ... | consoledriver restore"));

    M42_Orvane window(nullptr);
    ConsoleLook::apply();
    window.setVisible(true);

    QTimer operatorEyes;
    QObject::connect(&operatorEyes, &QTimer::timeout, &answerDialogs);
    operatorEyes.start(10);
    answers[batchDone] = QStringLiteral("Ok");

    if (mode == QStringLiteral("restore"))
        return restore(window);
    // A fresh start offers nothing to restore; a question here fails the run.
    window.restoreLastSession();
    return start(window, arguments.mid(1));
}
