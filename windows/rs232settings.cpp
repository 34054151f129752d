#include "rs232settings.h"

#include "core/trace.h"
#include "input/fixedsizedialog.h"
#include "ui_rs232settingsform.h"

#include <QSignalBlocker>
#include <QScopedValueRollback>
#include <QTimer>

#include <utility>

#include <pwd.h>
#include <unistd.h>

namespace {

// Whoever runs the console: that account is the one to let at the ports.
QString userName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    for (const char* variable : {"USER", "LOGNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("ИМЯ");
}

// Rich text only to keep the command on one line.
QString unbroken(const QString& text)
{
    return QStringLiteral("<nobr>") + text.toHtmlEscaped() + QStringLiteral("</nobr>");
}

// A line may break after any "/"; a word joiner there keeps a path whole.
QString unbrokenPath(const QString& path)
{
    return path.toHtmlEscaped().replace(QLatin1Char('/'), QStringLiteral("/\u2060"));
}

QString deniedText(const QList<QString>& devices)
{
    QStringList names;
    for (const QString& device : devices)
        names << unbrokenPath(device);
    const bool one = devices.size() == 1;
    const QString user = userName();
    return (one ? QStringLiteral("Нет доступа к порту %1. Оператору нужно право на порт: ")
                : QStringLiteral("Нет доступа к портам: %1. Оператору нужно право на порты: "))
               .arg(names.join(QStringLiteral(", ")))
        + QStringLiteral("администратор добавляет пользователя %1 в группу dialout (%2), "
                         "затем оператор входит в систему заново.")
              .arg(user.toHtmlEscaped(), unbroken(QStringLiteral("sudo adduser %1 dialout").arg(user)));
}

} // namespace

rs232Settings::rs232Settings(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::rs232SettingsForm>())
{
    // The form sets the speeds and "38400" before anything below is connected,
    // so building the dialog reports no change.
    ui->setupUi(this); // modal, and the close button hides the dialog
    ui->deniedPortsLabel->hide();
    FixedSizeDialog::settle(this);

    // The index signal marks a change of item whatever the texts; the text is read
    // from the item.
    portIndex = ui->comPortNameComboBox->currentIndex();
    rateIndex = ui->comPortRatecomboBox->currentIndex();
    connect(ui->comPortNameComboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!passes(Choice::Port, index))
            return;
        // The box reports a pick right after the change it makes, in the same call.
        portJustChanged = true;
        QTimer::singleShot(0, this, [this] { portJustChanged = false; });
        emit comPortChanged(ui->comPortNameComboBox->itemText(index));
    });
    connect(ui->comPortNameComboBox, &QComboBox::textActivated, this, [this](const QString& name) {
        if (refusedJustNow(Choice::Port))
            return;
        if (!std::exchange(portJustChanged, false))
            emit comPortReopened(name);
        emit comPortChosen(name);
    });
    connect(ui->comPortRatecomboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (passes(Choice::Rate, index))
            emit rateChanged(ui->comPortRatecomboBox->itemText(index));
    });
    connect(ui->comPortRatecomboBox, &QComboBox::textActivated, this, [this](const QString& rate) {
        if (!refusedJustNow(Choice::Rate))
            emit rateChosen(rate);
    });
}

void rs232Settings::setChoiceGate(ChoiceGate choiceGate)
{
    gate = std::move(choiceGate);
}

bool rs232Settings::passes(Choice choice, int index)
{
    QComboBox* box = choice == Choice::Port ? ui->comPortNameComboBox : ui->comPortRatecomboBox;
    int& before = choice == Choice::Port ? portIndex : rateIndex;
    bool& refused = choice == Choice::Port ? portRefused : rateRefused;
    // A box filled for the first time, or by the window, needs no one's leave.
    if (!gate || ownChange || before < 0 || index < 0 || gate(choice, box->itemText(index))) {
        before = index;
        return true;
    }
    {
        const QSignalBlocker quiet(box);
        box->setCurrentIndex(before);
    }
    refused = true;
    QTimer::singleShot(0, this, [this, choice] { (choice == Choice::Port ? portRefused : rateRefused) = false; });
    return false;
}

bool rs232Settings::refusedJustNow(Choice choice)
{
    return std::exchange(choice == Choice::Port ? portRefused : rateRefused, false);
}

rs232Settings::~rs232Settings()
{
    trace("~rs232Settings()\n");
}

void rs232Settings::addComPorts(const QList<QString>& ports)
{
    // All names go in at once, so a receiver of the first name's change sees the whole list.
    const QScopedValueRollback own(ownChange, true);
    ui->comPortNameComboBox->addItems(ports);
}

void rs232Settings::addComPortsSelecting(const QList<QString>& ports, const QString& current)
{
    QComboBox* box = ui->comPortNameComboBox;
    const int before = box->currentIndex();
    {
        const QSignalBlocker quiet(box);
        box->addItems(ports);
        const int wanted = box->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (wanted >= 0)
            box->setCurrentIndex(wanted);
    }
    portIndex = box->currentIndex();
    if (box->currentIndex() != before)
        emit comPortChanged(box->currentText());
}

void rs232Settings::selectRate(const QString& rate)
{
    const int index = ui->comPortRatecomboBox->findText(rate, Qt::MatchExactly | Qt::MatchCaseSensitive);
    const QScopedValueRollback own(ownChange, true);
    if (index >= 0)
        ui->comPortRatecomboBox->setCurrentIndex(index);
}

void rs232Settings::setDeniedPorts(const QList<QString>& devices)
{
    ui->deniedPortsLabel->setText(devices.isEmpty() ? QString() : deniedText(devices));
    ui->deniedPortsLabel->setVisible(!devices.isEmpty());
}

QString rs232Settings::getCurrentCOMPort() const
{
    return ui->comPortNameComboBox->currentText();
}

QString rs232Settings::getCurrentCOMPortRate() const
{
    return ui->comPortRatecomboBox->currentText();
}
