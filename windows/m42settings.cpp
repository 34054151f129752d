/*
 * Shows the numbered dosers, a product list and four read-only value fields, and turns the
 * operator's picks into signals. A changed product index first goes through productPickPasses,
 * which may ask the gate, and m42ProductChanged goes out after that. Methods that change the
 * product list set ownChange, which skips the gate but still lets the signal out. Doser indexes
 * are 0-based, while the numbers shown start at 1.
 */
#include "m42settings.h"

#include "core/trace.h"
#include "input/fixedsizedialog.h"
#include "ui_m42settingsform.h"

#include <QPalette>
#include <QScopedValueRollback>
#include <QSignalBlocker>

#include <utility>

namespace {

// Qt reports a change even when "nothing selected" is set again; only a real
// change may reach the main window.
void setCurrentIndexIfChanged(QComboBox* box, int index)
{
    if (box->currentIndex() != index)
        box->setCurrentIndex(index);
}

} // namespace

m42Settings::m42Settings(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    , ui(std::make_unique<Ui::m42SettingsForm>())
{
    ui->setupUi(this); // modal, and the close button hides the dialog
    FixedSizeDialog::settle(this);

    // The value fields are read-only and should read as plain text, not as inputs.
    for (QLineEdit* field : {ui->weightScale, ui->weightNPV, ui->digitScale, ui->poVersion}) {
        QPalette palette = field->palette();
        // A palette keeps a separate Base for each group; with Active alone the fields would look
        // like inputs again once the window lost focus.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
        field->setPalette(palette);
    }

    connect(ui->m42Id, &QComboBox::currentIndexChanged, this, &m42Settings::m42IdChanged);
    // The index signal marks a change of item even between two products of the same
    // name; the text is read from the item.
    connect(ui->productType, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (productPickPasses(index))
            productTypeChanged(ui->productType->itemText(index));
    });
    connect(ui->stopTestMode, &QPushButton::clicked, this, &m42Settings::stopTestModeClicked);
    connect(ui->startTestMode, &QPushButton::clicked, this, &m42Settings::startTestModeClicked);
}

m42Settings::~m42Settings()
{
    trace("~m42Settings()\n");
}

void m42Settings::setChangeGate(AuditGate changeGate)
{
    gate = std::move(changeGate);
}

QString m42Settings::productFieldLabel()
{
    return QStringLiteral("Тип продукта");
}

bool m42Settings::productPickPasses(int index)
{
    // The index is remembered before the early return, so changes that skip the gate are tracked
    // too. Going from item 2 to item 4 gives before = 2 and leaves productIndex = 4.
    const int before = std::exchange(productIndex, index);
    // An index of -1 on either side means there is no old or no new product to name, so the gate
    // is not asked.
    if (!gate || ownChange || before < 0 || index < 0)
        return true;
    const QString doser = QStringLiteral("Дозатор %1").arg(ui->m42Id->currentIndex() + 1);
    if (gate({AuditAction::DoserParameters, doser, productFieldLabel(), ui->productType->itemText(before),
              ui->productType->itemText(index)}))
        return true;
    // With signals blocked the handler does not run for the step back, so productIndex is restored
    // by hand. Unblocked, the step back would put a second question to the gate.
    productIndex = before;
    const QSignalBlocker quiet(ui->productType);
    ui->productType->setCurrentIndex(before);
    return false;
}

void m42Settings::fillDeviceNumbers(int count)
{
    // Numbers are appended to what is there, so the list should be empty before the call.
    for (int number = 1; number <= count; ++number)
        ui->m42Id->addItem(QString::number(number));
}

int m42Settings::currentDeviceIndex() const
{
    return ui->m42Id->currentIndex();
}

void m42Settings::selectDevice(int index)
{
    // QComboBox would answer an index outside its list by dropping the selection.
    if (index >= 0 && index < ui->m42Id->count())
        setCurrentIndexIfChanged(ui->m42Id, index);
}

void m42Settings::selectProductType(const QString& name)
{
    // An unknown name makes findText return -1, which clears the selection and sends
    // m42ProductChanged with an empty name.
    const QScopedValueRollback own(ownChange, true);
    setCurrentIndexIfChanged(
        ui->productType, ui->productType->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void m42Settings::setWeightScaleText(const QString& text)
{
    ui->weightScale->setText(text);
}

void m42Settings::setWeightNPVText(const QString& text)
{
    ui->weightNPV->setText(text);
}

void m42Settings::setDigitScaleText(const QString& text)
{
    ui->digitScale->setText(text);
}

void m42Settings::setPOVersionText(const QString& text)
{
    ui->poVersion->setText(text);
}

void m42Settings::clearInfo()
{
    ui->weightScale->clear();
    ui->weightNPV->clear();
    ui->digitScale->clear();
    ui->poVersion->clear();
    clearErrorMessage();
}

void m42Settings::clearErrorMessage()
{
    ui->m42Info->clear();
}

void m42Settings::hideTestModeButtons()
{
    ui->stopTestMode->hide();
    ui->startTestMode->hide();
    layout()->activate(); // shrink now, not at the next event loop pass
}

void m42Settings::setErrorMessage(const QString& text)
{
    // Doser texts are shown as they come, never read as markup.
    ui->m42Info->setPlainText(text);
}

void m42Settings::addProductType(const QString& name)
{
    // The first item added to an empty list can become current by itself, which must not count as
    // the operator's pick.
    const QScopedValueRollback own(ownChange, true);
    ui->productType->addItem(name);
}

void m42Settings::dellAllProductTypes()
{
    const QScopedValueRollback own(ownChange, true);
    ui->productType->clear();
}

void m42Settings::setStartIndex()
{
    const QScopedValueRollback own(ownChange, true);
    setCurrentIndexIfChanged(ui->productType, -1);
}

void m42Settings::disableProductType(bool disabled)
{
    ui->productType->setDisabled(disabled);
}

void m42Settings::productTypeChanged(const QString& name)
{
    emit m42ProductChanged(ui->m42Id->currentIndex(), name);
}
