#include "rs232settings.h"

#include "fixedsizedialog.h"
#include "ui_rs232settingsform.h"


#include <cstdio>

rs232Settings::rs232Settings(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::rs232SettingsForm>())
{
    // No codec for C strings to install: every literal is UTF-8 already.
    // The form sets the speeds and "38400" before anything below is connected,
    // so building the dialog reports no change.
    ui->setupUi(this); // modal, and the close button hides the dialog
    FixedSizeDialog::settle(this);

    // The index signal marks a change of item whatever the texts; the text is read
    // from the item.
    connect(ui->comPortNameComboBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit comPortChanged(ui->comPortNameComboBox->itemText(index)); });
    connect(ui->comPortRatecomboBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit rateChanged(ui->comPortRatecomboBox->itemText(index)); });
}

rs232Settings::~rs232Settings()
{
    std::fputs("~rs232Settings()\n", stderr);
    std::fflush(stderr);
}

void rs232Settings::addComPorts(const QList<QString>& ports)
{
    // All names go in at once, so a receiver of the first name's change sees the whole list.
    ui->comPortNameComboBox->addItems(ports);
}

QString rs232Settings::getCurrentCOMPort() const
{
    return ui->comPortNameComboBox->currentText();
}

QString rs232Settings::getCurrentCOMPortRate() const
{
    return ui->comPortRatecomboBox->currentText();
}
