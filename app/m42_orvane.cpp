/*
 * Builds the console's main window, joins the line's core to the widgets by signals, and opens the
 * auxiliary windows. The constructor makes the line, the record, the sign-in session and the batch
 * controller, then the strip and the dialogs, and starts the line last, when the connections are
 * in place. From then on the core's signals reach the panels, the strip and the plant link, while
 * taps and typed values go the other way to slots. The batch controller asks its questions through
 * the OperatorPrompts overrides here, which share a few long-lived message boxes. Both the build
 * order and the teardown order matter, because the core's objects hold references to one another.
 */
#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "app/linestatusstrip.h"
#include "app/touchwatch.h"
#include "core/consolesettings.h"
#include "core/trace.h"
#include "db/backupkeeper.h"
#include "db/weighttext.h"
#include "device/m42datapacket.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "device/serialport.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "line/auditedsettings.h"
#include "line/batchrecord.h"
#include "line/linesupervisor.h"
#include "line/signinsession.h"
#include "plant/plantlink.h"
#include "plant/plantsettings.h"
#include "recipes/receiptbutton.h"
#include "windows/journalwindow.h"
#include "windows/lotdialog.h"
#include "windows/m42settings.h"
#include "windows/product.h"
#include "windows/qualitywindow.h"
#include "line/reportsigner.h"
#include "windows/reportdialog.h"
#include "windows/rs232settings.h"
#include "windows/stat.h"
#include "windows/userswindow.h"
#include "ui_m42_orvane.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

namespace {

// Called from the constructor's initialiser list, before the window has any widgets, so it cannot
// tell the operator anything. A text that paceFromText does not know is traced with the settings
// file's name, and the pace it returned is used all the same.
LinePacer::Pace rememberedPace()
{
    const ConsoleSettings settings;
    bool known = false;
    const LinePacer::Pace pace = LinePacer::paceFromText(settings.linePace(), &known);
    if (!known)
        trace(QStringLiteral("Unknown line pace in %1, the dosers' pace is kept\n").arg(settings.file()));
    return pace;
}

} // namespace

// Members are built in the order the header declares them, whatever the order of this list: batch
// takes references to line, record and people, so it must stay declared after them. The cast to
// OperatorPrompts is written out because the base is private: make_unique could not convert the
// window itself. The prompts must not be used before createMessageBoxes has run, as the box
// pointers are null until then.
M42_Orvane::M42_Orvane(QWidget* parent)
    : QWidget(parent)
    , productWindow(std::make_unique<Product>(nullptr))
    , statWindow(std::make_unique<Stat>(nullptr))
    , journalWindow(std::make_unique<JournalWindow>(ConsoleSettings::workDatabase()))
    , ui(std::make_unique<Ui::M42_OrvaneClass>())
    , line(std::make_unique<LineSupervisor>(rememberedPace()))
    , record(std::make_unique<BatchRecord>(ConsoleSettings::workDatabase(), ConsoleSettings::waitingWritesFile(),
                                           ConsoleSettings().recordsLine(), BackupKeeper::configuredDirectory(),
                                           BackupKeeper::configuredBudgetBytes()))
    , people(std::make_unique<SignInSession>(*record, ConsoleSettings().recordsLine()))
    , settingsTrail(std::make_unique<AuditedSettings>(*people, *record))
    , batch(std::make_unique<BatchController>(*line, *record, *people, static_cast<OperatorPrompts&>(*this)))
    , workPacket(std::make_unique<M42DataPacket>())
{
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);

    ui->setupUi(this); // connects the on_… slots by name, once
    // After the form, which holds the window at its own size.
    setFixedSize(windowSize());
    // Hidden but not removed: addJournalButton takes its geometry for the journal button.
    ui->pauseButton->hide();
    addJournalButton();
    addUsersButton();
    // Must follow addUsersButton: it finds the users button by its object name and divides the
    // places which that call has already halved.
    addQualityButton();
    // The strip has to exist before startPlantLink, which shows the link's state in it straight
    // away.
    statusStrip = new LineStatusStrip(this);
    statusStrip->setObjectName(QStringLiteral("lineStatusStrip"));
    statusStrip->setGeometry(0, FormHeight, FormWidth, LineStatusStrip::Height);
    connect(statusStrip, &LineStatusStrip::acknowledged, this, [this] { batch->acknowledgeFaults(); });
    connectPeople();
    startPlantLink();
    connect(record.get(), &BatchRecord::checkProgressed, this, &M42_Orvane::showDatabaseCheck);
    connect(record.get(), &BatchRecord::checked, this,
            [this] { showPlantLinkState(plantLinkText, plantLinkAttention); });
    // Started after both connections above, so that the progress and the end of the check reach
    // the strip. The link's state is already stored by startPlantLink and comes back when the
    // check ends.
    record->check();
    settingsTrail->reconcile();

    // The boxes come before the line and the batch are connected, since ask, tell and warnLine use
    // them without a null check.
    createMessageBoxes();
    connectLine();
    connectBatch();
    // A remembered port that is not there is waited for at its remembered rate; otherwise the
    // selected port is opened at once.
    if (createSettingsDialogs())
        line->waitForMissingPort(rs232->getCurrentCOMPort(), rs232->getCurrentCOMPortRate());
    else
        openCOMPort(rs232->getCurrentCOMPort());

    // The dialog's port signals are joined to openCOMPort only now, so filling the lists in
    // createSettingsDialogs could not open a port through them.
    connectDialogs();
    connectPanels();
    connectReceiptButton();
    connectAuditGates();
    connectDevices();
    connectBatchButtons();
    // Last, so that the first replies and faults find their receivers connected.
    line->start();
}

QSize M42_Orvane::windowSize()
{
    // 513 for the form and 48 for the strip make 593x561, which leaves 39 pixels of a 600-pixel
    // screen's height for the frame.
    return QSize(FormWidth, FormHeight + LineStatusStrip::Height);
}

// The line's core goes before the boxes it asks through.
M42_Orvane::~M42_Orvane()
{
    // The order is written out because users go before what they use. The batch controller refers
    // to the line, the record and the session; the settings trail to the session and the record;
    // the users window to the record's connection and, through its hooks, to the session. The
    // record therefore goes after all of these. The two boxes are children of the window, and
    // deleting them here takes them off its list of children, so they are not deleted twice.
    trace("~M42_Orvane()\n");
    workPacket.reset();
    batch.reset();
    touchWatch.reset();
    settingsTrail.reset();
    usersWindow.reset();
    people.reset();
    plantLink.reset();
    line.reset();
    record.reset();
    delete infoBox;
    delete questionBox;
    rs232.reset();
    m42.reset();
}

// The batch controller decides whether the window may close. A refusal leaves the window open and
// the work untouched; otherwise all work is stopped before the close is accepted.
void M42_Orvane::closeEvent(QCloseEvent* event)
{
    if (!batch->mayClose()) {
        event->ignore();
        return;
    }
    stopAllWork();
    event->accept();
}

// Installed by connectPanels on each panel's box and on the widgets inside it. Returning true
// swallows the event; the other paths hand it on, so fields and buttons work as usual. Double
// clicks are handled too, because Qt sends the second press of two quick taps as a double click.
// Such a pair arrives as press, release, double click, release, and the two releases switch the
// doser twice.
bool M42_Orvane::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget
        || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick))
        return QWidget::eventFilter(watched, event);
    // Dosers are numbered from 1 in accessible names and from 0 here, so doser 3 gives index 2. A
    // number outside the panels leaves the event alone.
    const int index = DoserPanel::numberOf(widget->accessibleName()) - 1;
    if (index < 0 || index >= deviceCount)
        return QWidget::eventFilter(watched, event);
    // Noted before the checks below, so a touch on a field or on a disabled panel counts as well.
    touchedPanel = index;
    auto* box = qobject_cast<QGroupBox*>(watched);
    // The cast is valid because the type check above let only mouse events through. The position
    // is relative to the watched widget, and for a box that means y 0 to 19 is the title strip
    // while y 20 already belongs to the fields.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!box || !box->isEnabled() || mouse->button() != Qt::LeftButton
        || mouse->position().y() >= TitleStripHeight)
        return QWidget::eventFilter(watched, event);
    // The whole strip is the switch; the box's own tick box is not asked twice.
    if (type == QEvent::MouseButtonRelease && box->rect().contains(mouse->position().toPoint())) {
        // As a tap on the tick box: the form's links enable the fields, ours
        // switch the doser.
        box->setChecked(!box->isChecked());
        // setChecked emits toggled but not clicked, and the slots that switch the doser listen to
        // clicked, so it is emitted by hand with the new state. A finger that slides off the box
        // before lifting switches nothing.
        emit box->clicked(box->isChecked());
    }
    // The press is swallowed as well as the release; otherwise the box would start its own click
    // handling.
    return true;
}

void M42_Orvane::createMessageBoxes()
{
    // The questions carry line breaks as plain text.
    questionBox = MessageBoxes::question(this, Qt::AutoText);
    infoBox = MessageBoxes::warning(this);
    // Kept so that batchDone can tell a tap on this button from the box being closed another way.
    okButton = MessageBoxes::yesButton(infoBox);
}

bool M42_Orvane::ask(const QString& question, const QString& title)
{
    return MessageBoxes::ask(questionBox, title, question);
}

void M42_Orvane::tell(const QString& message, const QString& title)
{
    MessageBoxes::tell(infoBox, title, message);
}

// Asks in infoBox and not in questionBox, so questionOpen does not report this warning and
// dropQuestion does not take it away. Open recipe forms are closed first.
bool M42_Orvane::warnLine(const QString& message, const QString& title)
{
    ui->receiptButton->closeAllForms();
    return MessageBoxes::ask(infoBox, title, message);
}

// An empty optional means the operator cancelled, which is different from an accepted list. The
// dialog is made on the first call and reused; the window owns it.
std::optional<QList<QString>> M42_Orvane::lots(const QList<LotAsked>& dosers)
{
    QList<LotDialog::Doser> asked;
    for (const LotAsked& doser : dosers)
        asked.append({doser.number, doser.product, doser.lot});
    if (!lotDialog) {
        lotDialog = new LotDialog(this);
        lotDialog->setObjectName(QStringLiteral("lotDialog"));
    }
    // Filled before it is centred, because centring works from the dialog's current size.
    lotDialog->prepare(asked);
    centreOnWindow(lotDialog);
    if (lotDialog->exec() != QDialog::Accepted)
        return std::nullopt;
    return lotDialog->lots();
}

// The figures go under the designed words; the report is one tap away.
OperatorPrompts::Ending M42_Orvane::batchDone(const QString& summary)
{
    // infoBox is shared with tell and warnLine, so the figures and the extra button are put in for
    // this one message and taken out again before returning.
    infoBox->setInformativeText(summary);
    QPushButton* report = infoBox->addButton(QStringLiteral("Отчёт"), QMessageBox::ActionRole);
    MessageBoxes::tell(infoBox, QStringLiteral("Партия выполнена"), QStringLiteral("Задание выполнено"));
    // Compared while the button still belongs to the box. removeButton takes it out without
    // deleting it, hence the deleteLater.
    const bool reportAsked = infoBox->clickedButton() == report;
    infoBox->removeButton(report);
    report->deleteLater();
    infoBox->setInformativeText(QString());
    if (reportAsked)
        return Ending::Report;
    return infoBox->clickedButton() == okButton ? Ending::Ok : Ending::Closed;
}

// One box serves all notices: a later text replaces the one on show. The acknowledgement reads the
// box when it closes, so it names the text displayed at that moment. The call returns at once and
// does not wait for the operator.
void M42_Orvane::notice(const QString& text)
{
    if (!recordBox) {
        recordBox = MessageBoxes::notice(this, BatchController::messageTitle());
        // The record's news is seen by someone: the trail says who.
        connect(recordBox, &QMessageBox::finished, this, [this] { batch->acknowledgeNotice(recordBox->text()); });
    }
    recordBox->setText(text);
    recordBox->show();
    recordBox->raise();
}

// The refusals quote the doser's unit escaped: rich text whatever they hold.
void M42_Orvane::refusal(const QString& text)
{
    if (!taskBox) {
        taskBox = MessageBoxes::notice(this, BatchController::messageTitle());
        taskBox->setTextFormat(Qt::RichText);
    }
    taskBox->setText(text);
    taskBox->show();
    taskBox->raise();
}

bool M42_Orvane::questionOpen() const
{
    return questionBox->isVisible();
}

// Lets the caller withdraw a question that is still on the screen. Hiding a dialog also ends the
// event loop its exec runs.
void M42_Orvane::dropQuestion()
{
    questionBox->hide();
}

// Fills the serial dialog from the remembered choice and the ports found now, then makes the doser
// settings dialog. Returns true when the remembered port has no device file, which tells the
// constructor to wait and not to open. A port whose file exists but which is not usable does not
// count as missing, so opening is still tried.
bool M42_Orvane::createSettingsDialogs()
{
    rs232 = std::make_unique<rs232Settings>(nullptr);
    rs232->hide();
    // The operator's last choice is current before the constructor opens the
    // port, so that only the port it names is opened.
    const ConsoleSettings::LineChoice remembered = ConsoleSettings().lineChoice();
    SerialPort::PortSurvey ports = SerialPort::surveyPorts();
    // An adapter not there yet (its by-id link comes after an autostart) is
    // still the operator's choice: kept, listed and waited for.
    const bool missing = !remembered.port.isEmpty() && !ports.usable.contains(remembered.port)
        && !QFileInfo::exists(SerialPort::devicePath(remembered.port));
    // Added to the list so that addComPortsSelecting has an entry to select; without it the dialog
    // could not show the operator's choice.
    if (missing)
        ports.usable.append(remembered.port);
    rs232->selectRate(remembered.rate);
    rs232->addComPortsSelecting(ports.usable, remembered.port);
    rs232->setDeniedPorts(ports.denied);
    // Connected after the rate and the port are selected, so restoring the remembered choice is
    // not taken for a new one and sent through the audited change.
    connect(rs232.get(), &rs232Settings::comPortChosen, this, &M42_Orvane::rememberCOMPort);
    connect(rs232.get(), &rs232Settings::rateChosen, this, &M42_Orvane::rememberCOMPortRate);
    // Every panel is about to say "НЕТ СВЯЗИ": show the operator why, once the
    // window is up.
    if (ports.usable.isEmpty() && !ports.denied.isEmpty())
        QTimer::singleShot(0, this, &M42_Orvane::showRs232Settings);

    m42 = std::make_unique<m42Settings>(nullptr);
    m42->fillDeviceNumbers(deviceCount);
    m42->hide();
    m42->hideTestModeButtons();
    getProductsNames();
    return missing;
}

// The pick has passed the gate already; the current item picked again is
// asked here when the file holds another.
void M42_Orvane::rememberCOMPort(const QString& name)
{
    changeSetting(QStringLiteral("line/port"), name, QStringLiteral("Порт"));
}

void M42_Orvane::rememberCOMPortRate(const QString& rate)
{
    changeSetting(QStringLiteral("line/rate"), rate, QStringLiteral("Скорость"));
}

void M42_Orvane::connectDialogs()
{
    connect(ui->rs232SettingsButton, &QPushButton::clicked, this, &M42_Orvane::showRs232Settings);
    connect(ui->m42SettingsButton, &QPushButton::clicked, this, &M42_Orvane::showM42Settings);
    connect(ui->statButton, &QPushButton::clicked, this, &M42_Orvane::showStat);
    connect(ui->statButton_2, &QPushButton::clicked, this, &M42_Orvane::showStat2);
    // A port picked anew and the same port asked for again both lead to openCOMPort. Storing the
    // choice is a separate path, from comPortChosen to rememberCOMPort.
    connect(rs232.get(), &rs232Settings::comPortChanged, this, &M42_Orvane::openCOMPort);
    connect(rs232.get(), &rs232Settings::comPortReopened, this, &M42_Orvane::openCOMPort);
    connect(rs232.get(), &rs232Settings::rateChanged, this, &M42_Orvane::setCOMPortRate);
    connect(m42.get(), &m42Settings::m42ProductChanged, this, &M42_Orvane::changeM42Product);
    connect(m42.get(), &m42Settings::m42IdChanged, this, &M42_Orvane::checkM42Connection);
    connect(m42.get(), &m42Settings::startTestModeClicked, this, &M42_Orvane::startTestMode);
    connect(m42.get(), &m42Settings::stopTestModeClicked, this, &M42_Orvane::stopTestMode);
}

// What the line says goes to the panels, the strip and the plant.
void M42_Orvane::connectLine()
{
    connect(line.get(), &LineSupervisor::faultsChanged, this, &M42_Orvane::showLineStatus);
    connect(line.get(), &LineSupervisor::doserSilent, this, &M42_Orvane::showSilent);
    connect(line.get(), &LineSupervisor::allSilent, this, &M42_Orvane::markAllDisconnected);
    connect(line.get(), &LineSupervisor::doserState, this, &M42_Orvane::showDoserState);
    connect(line.get(), &LineSupervisor::doserAlarm, this,
            [this](int index, const QString& message) { publishDoserState(index, QStringLiteral("АВАРИЯ"), message); });
    connect(line.get(), &LineSupervisor::alarmTold, this, &M42_Orvane::showAlarm);
    // The error message belongs to the doser the settings dialog is showing, so the loss of
    // another doser leaves it in place.
    connect(line.get(), &LineSupervisor::doserLost, this, [this](int index) {
        if (isShownInSettings(index))
            m42->clearErrorMessage();
    });
    connect(line.get(), &LineSupervisor::portLost, this, &M42_Orvane::showPortLost);
}

void M42_Orvane::connectBatch()
{
    BatchController* b = batch.get();
    connect(b, &BatchController::controlsChanged, this, &M42_Orvane::showControls);
    connect(b, &BatchController::statusChanged, this, &M42_Orvane::showLineStatus);
    connect(b, &BatchController::dispensedChanged, this, &M42_Orvane::setDispensed);
    // The amount has not changed, only the number of decimals is now known: the stored figure is
    // drawn again in the doser's format.
    connect(b, &BatchController::formatTaken, this, [this](int index) { setDispensed(index, shownDispensed[index]); });
    connect(b, &BatchController::toleranceShown, this, &M42_Orvane::showTolerance);
    connect(b, &BatchController::unitShown, this, &M42_Orvane::showUnit);
    connect(b, &BatchController::netWeightShown, this, &M42_Orvane::showNetWeight);
    connect(b, &BatchController::restoredOnPanel, this, &M42_Orvane::showOnPanel);
    connect(b, &BatchController::switchedOff, this, [this](int index) { panel(index).clear(); });
    // Puts the tick back when a doser stays on. setChecked does not emit clicked, so the
    // activation slots are not called again and no second request arises; keptOff relies on the
    // same.
    connect(b, &BatchController::keptOn, this, [this](int index) {
        const DoserPanel shown = panel(index);
        shown.box()->setChecked(true);
        shown.enableEntries();
    });
    connect(b, &BatchController::keptOff, this, [this](int index) { panel(index).box()->setChecked(false); });
    connect(b, &BatchController::reportAsked, this, &M42_Orvane::showReport);
}

void M42_Orvane::connectPanels()
{
    // The clicked signal carries only the new state, so each doser needs its own slot to know its
    // index. If deviceCount grew without a new entry here, the extra elements would be null
    // pointers and those boxes would switch nothing.
    const std::array<void (M42_Orvane::*)(bool), deviceCount> activators = {
        &M42_Orvane::setDeviceActive0, &M42_Orvane::setDeviceActive1, &M42_Orvane::setDeviceActive2,
        &M42_Orvane::setDeviceActive3, &M42_Orvane::setDeviceActive4,
    };
    for (int i = 0; i < deviceCount; ++i) {
        const DoserPanel shown = panel(i);
        auto* net = new QLabel(shown.box());
        // arg replaces both markers with the same number: doser 3 gets "netWeightM42_33".
        net->setObjectName(QStringLiteral("netWeightM42_%1%1").arg(i + 1));
        net->setGeometry(DoserPanel::NetLabelX, DoserPanel::NetLabelY, DoserPanel::NetLabelWidth,
                         DoserPanel::NetLabelHeight);
        net->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The number in the accessible name is what eventFilter uses to find the panel, so a touch
        // on this label counts for its doser.
        net->setAccessibleName(QString::number(DoserPanel::accessibleName(i + 1, DoserPanel::NetLabel)));
        shown.keepFiguresLegible();
        shown.box()->installEventFilter(this);
        // findChildren goes through all levels, and the net weight label made above is already
        // among them. A widget added to the box later would need its own filter.
        for (QWidget* part : shown.box()->findChildren<QWidget*>())
            part->installEventFilter(this);
        const QString which = QStringLiteral(" — дозатор %1").arg(i + 1);
        for (DoserPanel::Kind kind : {DoserPanel::TaskField, DoserPanel::PlusField, DoserPanel::MinusField}) {
            LineEditEmbedded* field = shown.field(kind);
            field->setKeyboardTitle(field->description() + which);
        }
        // Joined to clicked and not to toggled: ticks set from code, as when a doser is kept on,
        // must not order a switch.
        connect(shown.box(), &QGroupBox::clicked, this, activators[i]);
        // The five panels share these slots; the name passed with the text tells which doser the
        // field belongs to.
        connect(shown.field(DoserPanel::TaskField), &LineEditEmbedded::textHasEntered, this, &M42_Orvane::setWeight);
        connect(shown.field(DoserPanel::MinusField), &LineEditEmbedded::textHasEntered, this,
                &M42_Orvane::setDoseFaultMinus);
        connect(shown.field(DoserPanel::PlusField), &LineEditEmbedded::textHasEntered, this,
                &M42_Orvane::setDoseFaultPlus);
    }
}

// What only the doser settings dialog shows; the rest goes to the line's core.
void M42_Orvane::connectDevices()
{
    using Text = void (M42Device::*)(int, const QString&);
    for (int i = 0; i < deviceCount; ++i) {
        M42Device* d = &line->device(i);
        connect(d, &M42Device::hasGetPOVersionSignal, this, &M42_Orvane::hasGetPOVersion);
        // The scale slot has two overloads, text and decimal places. The cast and qOverload pick
        // the text pair, which serves the settings dialog.
        connect(d, static_cast<Text>(&M42Device::hasGetScaleSignal), this,
                qOverload<int, const QString&>(&M42_Orvane::hasGetScale));
        connect(d, &M42Device::hasGetNPDSignal, this, [this](int number, const QString& text) {
            showInSettings(number, &m42Settings::setWeightNPVText, text);
        });
        connect(d, &M42Device::hasGetWeightScaleSignal, this, [this](int number, const QString& text) {
            showInSettings(number, &m42Settings::setWeightScaleText, text);
        });
    }
}

void M42_Orvane::connectReceiptButton()
{
    ReceiptButton* button = ui->receiptButton;
    connect(button, &ReceiptButton::receiptCanBeSaved, this, &M42_Orvane::doReceiptSave);
    connect(button, &ReceiptButton::receiptCanBeRewrited, this, &M42_Orvane::doReceiptRewrite);
    connect(button, &ReceiptButton::receiptCanBeLoaded, this, &M42_Orvane::doReceiptLoad);
    connect(button, &ReceiptButton::receiptDialogOpened, this, &M42_Orvane::receiptDialogOpened);
    connect(button, &ReceiptButton::createReceiptButtonClicked, this, &M42_Orvane::createReceiptButtonClicked);
    connect(button, &ReceiptButton::receiptDialogClosed, this, &M42_Orvane::startTimers);
}

void M42_Orvane::connectBatchButtons()
{
    connect(ui->startButton, &QPushButton::clicked, this, &M42_Orvane::startButton);
    connect(ui->stopButton, &QPushButton::clicked, this, &M42_Orvane::stopButton);
    connect(ui->pauseButton, &QPushButton::clicked, this, &M42_Orvane::pauseButton);
    connect(ui->continueButton, &QPushButton::clicked, this, &M42_Orvane::continueButton);
    connect(ui->prepareButton, &QPushButton::clicked, this, &M42_Orvane::prepareButton);
}

// The plant link: each record the console writes is copied, in the same
// transaction, to the outbox that the publisher empties into the plant's
// broker; the dosers' states and weights go out live.
void M42_Orvane::startPlantLink()
{
    // Three outcomes: the link is off and nothing is copied; it is on with faulty settings, so
    // records are copied but no link is made; or it runs. In the first two plantLink stays null,
    // which the publish methods check.
    const PlantSettings settings = PlantSettings::read(ConsoleSettings::fileName(), record->production().line());
    if (!settings.isOn()) {
        showPlantLinkState(PlantLink::offText(), false);
        return;
    }
    // Before the settings are checked, so records written while they are faulty still gather in
    // the outbox.
    record->copyToOutbox();
    const QString problem = settings.problem();
    if (!problem.isEmpty()) {
        trace(QStringLiteral("\nMQTT: %1\n").arg(problem));
        showPlantLinkState(PlantLink::settingsText(problem), true);
        return;
    }
    plantLink = std::make_unique<PlantLink>(settings, record->fileName());
    connect(plantLink.get(), &PlantLink::changed, this, &M42_Orvane::showPlantLinkState);
    connect(record.get(), &BatchRecord::outboxWritten, plantLink.get(), &PlantLink::outboxChanged);
}

void M42_Orvane::publishDoserState(int index, const QString& state, const QString& alarm)
{
    // Dosers are numbered from 1 outside the window: index 0 goes out as doser 1.
    if (plantLink)
        plantLink->doserState(index + 1, state, alarm);
}

void M42_Orvane::publishNetWeight(int index, double weight, quint8 decimals)
{
    if (plantLink)
        plantLink->doserWeight(index + 1, WeightText::format(weight, decimals), batch->work(index).weightScale);
}

void M42_Orvane::showDatabaseCheck(int percent)
{
    // The second condition drops a progress signal that arrives after the check has ended, which
    // would otherwise cover the link's state.
    if (statusStrip && record->isChecking())
        statusStrip->showPlantLink(QStringLiteral("Проверка базы data.db: %1 %").arg(percent), false);
}

void M42_Orvane::showPlantLinkState(const QString& text, bool attention)
{
    // Stored first, so a state that arrives during the check is not lost: the checked handler
    // calls this method again with the stored pair. For the text to appear then, isChecking must
    // already be false.
    plantLinkText = text;
    plantLinkAttention = attention;
    if (record->isChecking())
        showDatabaseCheck(record->checkPercent());
    else
        statusStrip->showPlantLink(text, attention);
}

void M42_Orvane::showReport(qint64 idButch)
{
    // Declared before the dialog, which holds a pointer to it: locals are destroyed in reverse
    // order, so the signer outlives the dialog.
    ReportSigner signer(*record, *people);
    ReportDialog dialog(record->fileName(), idButch, this, &signer);
    dialog.setObjectName(QStringLiteral("reportDialog"));
    centreOnWindow(&dialog);
    dialog.exec();
}

// Opens the product window, although the button and the slot are named after statistics; the
// statistics window is opened by showStat2.
void M42_Orvane::showStat()
{
    centreOnWindow(productWindow.get());
    productWindow->clearNewProductName();
    productWindow->show();
}

void M42_Orvane::showStat2()
{
    // Read at each opening, so batches recorded since the last one can be listed.
    statWindow->loadDates();
    centreOnWindow(statWindow.get());
    statWindow->show();
}

void M42_Orvane::showJournal()
{
    centreOnWindow(journalWindow.get());
    journalWindow->show();
}

// The form has no free place of its own: the journal takes the one the hidden
// pause button leaves among the batch buttons, at its size.
void M42_Orvane::addJournalButton()
{
    auto* button = new QPushButton(QStringLiteral("Журнал"), ui->groupBox);
    button->setObjectName(QStringLiteral("journalButton"));
    // A geometry is relative to the parent, so the copied place is right only while both buttons
    // have the same parent.
    button->setGeometry(ui->pauseButton->geometry());
    button->setFont(ui->startButton->font());
    connect(button, &QPushButton::clicked, this, &M42_Orvane::showJournal);
}

// The exit button gives up the left half of its place.
void M42_Orvane::addUsersButton()
{
    const QRect exitPlace = ui->exitButton->geometry();
    // The gap between the two settings buttons is repeated here. With a place 210 wide and a gap
    // of 10, half is 100: the new button starts at 0 and the exit button at 110.
    const int half = (exitPlace.width() - (ui->rs232SettingsButton->x() - ui->m42SettingsButton->geometry().right()))
                     / 2;
    auto* button = new QPushButton(QStringLiteral("Пользователи"), this);
    button->setObjectName(QStringLiteral("usersButton"));
    button->setGeometry(exitPlace.x(), exitPlace.y(), half, exitPlace.height());
    button->setFont(ui->exitButton->font());
    ui->exitButton->setGeometry(exitPlace.right() + 1 - half, exitPlace.y(), half, exitPlace.height());
    connect(button, &QPushButton::clicked, this, &M42_Orvane::showUsers);
}

// "Качество" between "Пользователи" and the exit, the three of one width
// (the middle one takes what the division leaves).
void M42_Orvane::addQualityButton()
{
    auto* users = findChild<QPushButton*>(QStringLiteral("usersButton"));
    const QRect left = users->geometry();
    const QRect right = ui->exitButton->geometry();
    // right() is the last pixel inside a rectangle, hence the corrections by one. For buttons at 0
    // and 110, each 100 wide, gap is 10 and end is 210. third is then 190 / 3 = 63, the exit
    // button moves to 147, and the middle one starts at 73 with a width of 64, so both gaps stay
    // 10.
    const int gap = right.x() - left.right() - 1;
    const int end = right.right() + 1;
    const int third = (end - left.x() - 2 * gap) / 3;
    users->setGeometry(left.x(), left.y(), third, left.height());
    ui->exitButton->setGeometry(end - third, right.y(), third, right.height());
    const int middle = left.x() + third + gap;
    auto* button = new QPushButton(QStringLiteral("Качество"), this);
    button->setObjectName(QStringLiteral("qualityButton"));
    button->setGeometry(middle, left.y(), end - third - gap - middle, left.height());
    button->setFont(users->font());
    connect(button, &QPushButton::clicked, this, &M42_Orvane::showQuality);
}

void M42_Orvane::showQuality()
{
    // The role is checked at each opening, before the window is made or shown.
    if (!mayDo(AuditAction::ViewRecords))
        return;
    if (!qualityWindow)
        qualityWindow = std::make_unique<QualityWindow>(ConsoleSettings::workDatabase());
    centreOnWindow(qualityWindow.get());
    qualityWindow->show();
}

void M42_Orvane::showUsers()
{
    if (!mayDo(AuditAction::UserChange))
        return;
    if (!usersWindow) {
        // The window reaches the session and the record through these callbacks. They capture this
        // window, so the users window must go before the session and the record do.
        UsersWindow::Hooks hooks;
        hooks.permits = [this](AuditAction action) { return mayDo(action); };
        hooks.actor = [this](AuditAction action) { return people->entry(action); };
        hooks.reason = [this](AuditAction action, const QString& what) { return reason(action, what); };
        hooks.write = [this](const RecordQueue::Group& group) {
            // The outcome is kept because the authorisation is ended before returning, also when
            // the write has failed: another attempt needs a new one.
            const RecordQueue::Outcome outcome = record->write(group);
            // A Мастер's authorisation covers the one change.
            people->endAuthorisation();
            return outcome;
        };
        usersWindow = std::make_unique<UsersWindow>(record->connection(), std::move(hooks));
    }
    centreOnWindow(usersWindow.get());
    usersWindow->exec();
}

// Call it before the window is shown and after its contents are set, since it moves the window by
// the size it has now.
void M42_Orvane::centreOnWindow(QWidget* window) const
{
    QPoint at(pos().x() + width() / 2 - window->width() / 2, pos().y() + height() / 2 - window->height() / 2);
    // A dialog wider than the window would hang off a screen the window sits at
    // the edge of; keep it whole on the screen.
    if (const QScreen* shown = screen()) {
        const QRect free = shown->availableGeometry();
        // A dialog 800 wide over this window at x 0 would start at 296 - 400 = -104 and is moved
        // to 0. The inner max covers a dialog larger than the screen: the upper limit would fall
        // below the lower one, which qBound does not allow, so the left edge wins and the dialog's
        // beginning stays visible.
        at.setX(qBound(free.left(), at.x(), std::max(free.left(), free.right() + 1 - window->width())));
        at.setY(qBound(free.top(), at.y(), std::max(free.top(), free.bottom() + 1 - window->height())));
    }
    window->move(at);
}
