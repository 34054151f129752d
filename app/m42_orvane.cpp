#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "app/linestatusstrip.h"
#include "plant/plantlink.h"
#include "core/consolesettings.h"
#include "core/trace.h"
#include "db/backupkeeper.h"
#include "db/databasecheck.h"
#include "db/dbconnection.h"
#include "db/productionstatements.h"
#include "db/statements.h"
#include "device/m42datapacket.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "device/serialport.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "recipes/receiptbutton.h"
#include "windows/journalwindow.h"
#include "windows/m42settings.h"
#include "windows/product.h"
#include "windows/rs232settings.h"
#include "windows/stat.h"
#include "ui_m42_orvane.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

M42_Orvane::M42_Orvane(QWidget* parent)
    : QWidget(parent)
    , productWindow(std::make_unique<Product>(nullptr))
    , statWindow(std::make_unique<Stat>(nullptr))
    , journalWindow(std::make_unique<JournalWindow>(ConsoleSettings::workDatabase()))
    , ui(std::make_unique<Ui::M42_OrvaneClass>())
    , production(configuredLine())
{
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);

    link = std::make_unique<M42Link>(QString());

    for (int i = 0; i < deviceCount; ++i) {
        devices[i] = std::make_unique<M42Device>(link.get());
        devices[i]->setDeviceID(i + 1);
        onDeviceArray.append(i);
    }

    workPacket = std::make_unique<M42DataPacket>();

    openWorkDatabase();

    ui->setupUi(this); // connects the on_… slots by name, once
    // After the form, which holds the window at its own size.
    setFixedSize(windowSize());
    ui->pauseButton->hide();
    addJournalButton();
    statusStrip = new LineStatusStrip(this);
    statusStrip->setObjectName(QStringLiteral("lineStatusStrip"));
    statusStrip->setGeometry(0, FormHeight, FormWidth, LineStatusStrip::Height);
    connect(statusStrip, &LineStatusStrip::acknowledged, this, &M42_Orvane::acknowledgeFaults);
    startPlantLink();
    watchClock();

    createMessageBoxes();
    if (createSettingsDialogs())
        waitForMissingPort(rs232->getCurrentCOMPort());
    else
        openCOMPort(rs232->getCurrentCOMPort());

    connectDialogsAndTimers();
    connectPanels();
    connectReceiptButton();
    connectDevices();
    connectBatchButtons();

    deviceActivityTimer.start(LostDoserPollMs);
    weightNettoTimer.start(NetWeightPollMs);
}

QSize M42_Orvane::windowSize()
{
    return QSize(FormWidth, FormHeight + LineStatusStrip::Height);
}

M42_Orvane::~M42_Orvane()
{
    trace("~M42_Orvane()\n");
    workPacket.reset();
    for (auto& device : devices)
        device.reset();
    delete infoBox;
    delete questionBox;
    rs232.reset();
    m42.reset();
    link.reset();
}

// Data only memory holds is asked about first; an unfinished batch is kept in
// data.db and offered back at the next start.
void M42_Orvane::closeEvent(QCloseEvent* event)
{
    if (!mayCloseWithUnwrittenRecord()
        || (isButchUnfinished()
            && !ask(QStringLiteral("Задание не завершено. Выйти из программы?\nДозаторы будут остановлены, задание "
                                   "можно будет продолжить после запуска программы.")))) {
        event->ignore();
        return;
    }
    stopAllWork();
    event->accept();
}

bool M42_Orvane::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget
        || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick))
        return QWidget::eventFilter(watched, event);
    const int index = DoserPanel::numberOf(widget->accessibleName()) - 1;
    if (index < 0 || index >= deviceCount)
        return QWidget::eventFilter(watched, event);
    touchedPanel = index;
    auto* box = qobject_cast<QGroupBox*>(watched);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!box || !box->isEnabled() || mouse->button() != Qt::LeftButton
        || mouse->position().y() >= TitleStripHeight)
        return QWidget::eventFilter(watched, event);
    // The whole strip is the switch; the box's own tick box is not asked twice.
    if (type == QEvent::MouseButtonRelease && box->rect().contains(mouse->position().toPoint())) {
        // As a tap on the tick box: the form's links enable the fields, ours
        // switch the doser.
        box->setChecked(!box->isChecked());
        emit box->clicked(box->isChecked());
    }
    return true;
}

void M42_Orvane::createMessageBoxes()
{
    // The questions carry line breaks as plain text.
    questionBox = MessageBoxes::question(this, Qt::AutoText);
    yesButton = MessageBoxes::yesButton(questionBox);
    infoBox = MessageBoxes::warning(this);
    okButton = MessageBoxes::yesButton(infoBox);
}

bool M42_Orvane::createSettingsDialogs()
{
    rs232 = std::make_unique<rs232Settings>(nullptr);
    rs232->hide();
    // The operator's last choice is current before the constructor opens the
    // port, so that only the port it names is opened.
    const LineChoice remembered = rememberedLineChoice();
    SerialPort::PortSurvey ports = SerialPort::surveyPorts();
    // An adapter not there yet (its by-id link comes after an autostart) is
    // still the operator's choice: kept, listed and waited for.
    const bool missing = !remembered.port.isEmpty() && !ports.usable.contains(remembered.port)
        && !QFileInfo::exists(SerialPort::devicePath(remembered.port));
    if (missing)
        ports.usable.append(remembered.port);
    rs232->selectRate(remembered.rate);
    rs232->addComPortsSelecting(ports.usable, remembered.port);
    rs232->setDeniedPorts(ports.denied);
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

void M42_Orvane::connectDialogsAndTimers()
{
    connect(ui->rs232SettingsButton, &QPushButton::clicked, this, &M42_Orvane::showRs232Settings);
    connect(ui->m42SettingsButton, &QPushButton::clicked, this, &M42_Orvane::showM42Settings);
    connect(ui->statButton, &QPushButton::clicked, this, &M42_Orvane::showStat);
    connect(ui->statButton_2, &QPushButton::clicked, this, &M42_Orvane::showStat2);
    connect(rs232.get(), &rs232Settings::comPortChanged, this, &M42_Orvane::openCOMPort);
    connect(rs232.get(), &rs232Settings::comPortReopened, this, &M42_Orvane::openCOMPort);
    // Queued from the link's worker, ahead of the failed exchange's substitute reply.
    connect(link.get(), &M42Link::portLost, this, &M42_Orvane::portLostActions);
    connect(&portRetryTimer, &QTimer::timeout, this, &M42_Orvane::retryPort);
    connect(rs232.get(), &rs232Settings::rateChanged, this, &M42_Orvane::setCOMPortRate);
    connect(m42.get(), &m42Settings::m42ProductChanged, this, &M42_Orvane::changeM42Product);
    connect(m42.get(), &m42Settings::m42IdChanged, this, &M42_Orvane::checkM42Connection);
    connect(m42.get(), &m42Settings::startTestModeClicked, this, &M42_Orvane::startTestMode);
    connect(m42.get(), &m42Settings::stopTestModeClicked, this, &M42_Orvane::stopTestMode);
    connectPolls();
}

void M42_Orvane::connectPolls()
{
    pacer.setPace(rememberedPace());
    trace(QStringLiteral("Line pace: %1\n").arg(LinePacer::paceText(pacer.pace())));
    if (pacer.pace() == LinePacer::Pace::Design) {
        connect(&deviceActivityTimer, &QTimer::timeout, this, &M42_Orvane::checkDeviceActivity);
        connect(&weightNettoTimer, &QTimer::timeout, this, &M42_Orvane::requestWeightNETTO);
        connect(&doseDownloadTimer, &QTimer::timeout, this, &M42_Orvane::checkDoseDownload);
        return;
    }
    paceClock.start();
    lineFeedTimer.setSingleShot(true);
    lineFeedTimer.setTimerType(Qt::PreciseTimer);
    connect(&lineFeedTimer, &QTimer::timeout, this, &M42_Orvane::feedLine);
    connect(&deviceActivityTimer, &QTimer::timeout, this, [this] {
        pacer.makeProbeDue();
        feedLine();
    });
    connect(&weightNettoTimer, &QTimer::timeout, this, [this] {
        pacer.makeNetWeightDue();
        feedLine();
    });
    connect(&doseDownloadTimer, &QTimer::timeout, this, &M42_Orvane::feedLine);
    // Queued from the link's worker, after the exchange's replies.
    connect(link.get(), &M42Link::exchangeEnded, this, &M42_Orvane::feedLine);
}

void M42_Orvane::connectPanels()
{
    const std::array<void (M42_Orvane::*)(bool), deviceCount> activators = {
        &M42_Orvane::setDeviceActive0, &M42_Orvane::setDeviceActive1, &M42_Orvane::setDeviceActive2,
        &M42_Orvane::setDeviceActive3, &M42_Orvane::setDeviceActive4,
    };
    for (int i = 0; i < deviceCount; ++i) {
        const DoserPanel shown = panel(i);
        auto* net = new QLabel(shown.box());
        net->setObjectName(QStringLiteral("netWeightM42_%1%1").arg(i + 1));
        net->setGeometry(DoserPanel::NetLabelX, DoserPanel::NetLabelY, DoserPanel::NetLabelWidth,
                         DoserPanel::NetLabelHeight);
        net->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        net->setAccessibleName(QString::number(DoserPanel::accessibleName(i + 1, DoserPanel::NetLabel)));
        shown.keepFiguresLegible();
        shown.box()->installEventFilter(this);
        for (QWidget* part : shown.box()->findChildren<QWidget*>())
            part->installEventFilter(this);
        const QString which = QStringLiteral(" — дозатор %1").arg(i + 1);
        for (DoserPanel::Kind kind : {DoserPanel::TaskField, DoserPanel::PlusField, DoserPanel::MinusField}) {
            LineEditEmbedded* field = shown.field(kind);
            field->setKeyboardTitle(field->description() + which);
        }
        connect(shown.box(), &QGroupBox::clicked, this, activators[i]);
        connect(shown.field(DoserPanel::TaskField), &LineEditEmbedded::textHasEntered, this, &M42_Orvane::setWeight);
        connect(shown.field(DoserPanel::MinusField), &LineEditEmbedded::textHasEntered, this,
                &M42_Orvane::setDoseFaultMinus);
        connect(shown.field(DoserPanel::PlusField), &LineEditEmbedded::textHasEntered, this,
                &M42_Orvane::setDoseFaultPlus);
    }
}

void M42_Orvane::connectDevices()
{
    using Text = void (M42Device::*)(int, const QString&);
    for (const auto& owned : devices) {
        M42Device* d = owned.get();
        connect(d, &M42Device::hasCurrentStateSignal, this, &M42_Orvane::hasCurrentStateActions);
        connect(d, &M42Device::hasConnectionErrorSignal, this, &M42_Orvane::connectionErrorActions);
        connect(d, &M42Device::hasErrorSignal, this, &M42_Orvane::workErrorActions);
        connect(d, &M42Device::hasGetPOVersionSignal, this, &M42_Orvane::hasGetPOVersion);
        connect(d, static_cast<Text>(&M42Device::hasGetScaleSignal), this,
                qOverload<int, const QString&>(&M42_Orvane::hasGetScale));
        connect(d, qOverload<int, quint8>(&M42Device::hasGetScaleSignal), this,
                qOverload<int, quint8>(&M42_Orvane::hasGetScale));
        connect(d, &M42Device::hasGetNPDSignal, this, &M42_Orvane::hasGetNPD);
        connect(d, &M42Device::hasGetWeightScaleSignal, this, &M42_Orvane::hasGetWeightScale);
        connect(d, &M42Device::hasGetDoseFaultPlusSignal, this, &M42_Orvane::hasGetDoseFaultPlus);
        connect(d, &M42Device::hasGetDoseFaultMinusSignal, this, &M42_Orvane::hasGetDoseFaultMinus);
        connect(d, &M42Device::hasGetTotalCommonWeightSignal, this, &M42_Orvane::hasGetTotalCommonWeight);
        connect(d, &M42Device::hasGetDoseCountSignal, this, &M42_Orvane::hasGetDoseCount);
        connect(d, &M42Device::dischargeReported, this, &M42_Orvane::dischargeReported);
        connect(d, &M42Device::netWeightReported, this, &M42_Orvane::netWeightReported);
    }
    makeFaultStopLinks();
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

void M42_Orvane::openWorkDatabase()
{
    db = std::make_unique<DbConnection>(ConsoleSettings::workDatabase());
    db->makeDurable();
    record = std::make_unique<RecordQueue>(*db, ConsoleSettings::waitingWritesFile());
    connect(record.get(), &RecordQueue::writeFailed, this, &M42_Orvane::recordFailed);
    connect(record.get(), &RecordQueue::writeLost, this, &M42_Orvane::recordLost);
    connect(record.get(), &RecordQueue::caughtUp, this, &M42_Orvane::recordCaughtUp);
    execQuery(Statements::createAdmin);
    execQuery(Statements::createProduct);
    execQuery(Statements::createButch);
    execQuery(Statements::createTask);
    execQuery(Statements::createTaskButchIndex);
    execQuery(Statements::dropOldTaskProductIndex);
    execQuery(Statements::createTaskProductIndex);
    execQuery(Statements::createButchDateIndex);
    execQuery(Statements::createButchEndIndex);
    execQuery(Statements::createDischargeIntent);
    createProductionTables();
    record->createTable();
    // What a killed console counted and could not write goes in before anything else is read.
    record->replaySaved();
    backups = std::make_unique<BackupKeeper>(*db, BackupKeeper::configuredDirectory());
    backups->setBudgetBytes(BackupKeeper::configuredBudgetBytes());
    connect(backups.get(), &BackupKeeper::backupFailed, this, &M42_Orvane::showRecordBox);
    checkWorkDatabase();
}

// The check reads the whole file: on ten years of batches after a power cut
// that is half a minute, so it runs behind the window, and no batch starts
// until it has passed. The daily copy waits for it too: a damaged file copied
// would push a good copy out.
void M42_Orvane::checkWorkDatabase()
{
    if (!db->isOpen()) {
        refuseWorkDatabase(db->quickCheck());
        return;
    }
    trace("\nChecking data.db behind the window\n");
    workCheck = std::make_unique<DatabaseCheck>(db->fileName());
    connect(workCheck.get(), &DatabaseCheck::progressed, this, &M42_Orvane::showWorkDatabaseCheck);
    connect(workCheck.get(), &DatabaseCheck::finished, this, &M42_Orvane::workDatabaseChecked);
    workCheck->start();
}

void M42_Orvane::workDatabaseChecked(const QString& health)
{
    showPlantLinkState(plantLinkText, plantLinkAttention);
    if (health != QLatin1String("ok")) {
        refuseWorkDatabase(health);
        return;
    }
    trace("\ndata.db passed its check\n");
    backups->start();
}

void M42_Orvane::showWorkDatabaseCheck(int percent)
{
    if (statusStrip && workCheck && workCheck->isRunning())
        statusStrip->showPlantLink(QStringLiteral("Проверка базы data.db: %1 %").arg(percent), false);
}

void M42_Orvane::showPlantLinkState(const QString& text, bool attention)
{
    plantLinkText = text;
    plantLinkAttention = attention;
    if (workCheck && workCheck->isRunning())
        showWorkDatabaseCheck(workCheck->percent());
    else
        statusStrip->showPlantLink(text, attention);
}

// A damaged data.db is named, with what to do, and no batch starts on it.
void M42_Orvane::refuseWorkDatabase(const QString& health)
{
    trace(QStringLiteral("\ndata.db fails its check: %1\n").arg(health));
    recordProblem = QStringLiteral("База data.db повреждена (%1).\nЗадания не начинаются, пока база не исправлена. "
                                   "Сообщите наладчику: закройте программу, сохраните повреждённый файл data.db и "
                                   "замените его последней копией из каталога %2.")
                        .arg(health, QDir::toNativeSeparators(QDir(BackupKeeper::configuredDirectory()).absolutePath()));
    QTimer::singleShot(0, this, [this] { showRecordBox(recordProblem); });
}

RecordQueue::Outcome M42_Orvane::recordGroup(const RecordQueue::Group& group)
{
    const RecordQueue::Outcome outcome = record->exec(group);
    outboxWritten();
    if (outcome == RecordQueue::Outcome::Waiting && mustHoldForRecord())
        holdForRecord();
    return outcome;
}

RecordQueue::Outcome M42_Orvane::execQuery(const char* sql, const QList<DbValue>& params, bool keep)
{
    queryColumns = 0;
    queryRows = 0;
    queryValues.clear();
    const RecordQueue::Outcome outcome = record->exec(QString::fromUtf8(sql), params, keep);
    if (outcome == RecordQueue::Outcome::Waiting)
        return outcome; // the result belongs to a waiting write made on the way
    queryColumns = db->columns();
    queryRows = db->rows();
    queryValues = db->values();
    return outcome;
}

QString M42_Orvane::queryCell(int row, int column) const
{
    return db->cell(row, column);
}

bool M42_Orvane::findUnfinishedButch()
{
    // A read that failed is not "no batch": the id in hand stays.
    if (execQuery(Statements::selectUnfinishedButch) != RecordQueue::Outcome::Done) {
        trace("\nunfinished butch not read from data.db");
        return false;
    }
    if (queryRows == 0) {
        trace("\nAll butches are finished");
        currentIdButch = 0;
        return true;
    }
    currentIdButch = queryCell(0, 0).toULongLong(nullptr, 10);
    trace(QStringLiteral("\nCurrent idButch is %1").arg(currentIdButch));
    return true;
}

bool M42_Orvane::hasCountedWeight() const
{
    for (const DoserWork& w : work) {
        if (w.haveDoneWeight != 0.0)
            return true;
    }
    return false;
}

// A batch with anything counted, in memory or in the file, is finished, never
// deleted; a failed read counts as "something counted".
void M42_Orvane::closeCurrentButch()
{
    const DbValue id(currentIdButch);
    const bool read = execQuery(Statements::selectDoneWeights, {id}) == RecordQueue::Outcome::Done;
    const bool counted = !read || queryRows > 0 || hasCountedWeight();
    const Stamp now = stampNow();
    RecordQueue::Group close;
    if (counted) {
        trace("\nNeed to finish tasks in butch");
    } else {
        trace("\nDeleteing empty butch");
        close.append({QString::fromUtf8(Statements::deleteEmptyButchTasks), {id}});
        close.append({QString::fromUtf8(Statements::deleteEmptyButch), {id}});
    }
    const ProductionRecords::RecordTime when = ProductionRecords::RecordTime::now();
    close.append(journalRows(when, qint64(currentIdButch), 0, ProductionRecords::EventKind::BatchEnd,
                                          QStringLiteral("Партия %1 закрыта незавершённой").arg(currentIdButch)));
    // An empty batch deleted above takes its production rows along.
    for (const char* sql : {ProductionStatements::deleteEmptyButchRecord, ProductionStatements::deleteEmptyTaskRecords,
                            ProductionStatements::deleteEmptyDoseRecords, ProductionStatements::detachEmptyButchEvents,
                            ProductionStatements::deleteEmptyButchDuration})
        close.append({QString::fromUtf8(sql), {id}});
    // Whatever the guard left is finished in the same transaction.
    close.append({QString::fromUtf8(Statements::finishButch), {now.time, now.date, id}});
    close.append({QString::fromUtf8(Statements::finishButchTasks), {now.time, now.date, id}});
    close.append({QString::fromUtf8(Statements::deleteButchIntents), {id}});
    close.append(production.finish(qint64(currentIdButch), ProductionRecords::EndStopped, when));
    appendBatchEntry(close, qint64(currentIdButch));
    recordGroup(close);
}

int M42_Orvane::indexOfDevice(int number) const
{
    for (int i = 0; i < deviceCount; ++i) {
        if (devices[i]->getDeviceID() == number)
            return i;
    }
    return -1;
}

// Date and time of one row from one reading of the clock: read apart, a row
// written at midnight would carry the old date and the new time.
M42_Orvane::Stamp M42_Orvane::stampNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return {now.toString(QStringLiteral("dd.MM.yyyy")), now.toString(QStringLiteral("hh:mm"))};
}

void M42_Orvane::showStat()
{
    centreOnWindow(productWindow.get());
    productWindow->clearNewProductName();
    productWindow->show();
}

void M42_Orvane::showStat2()
{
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
    button->setGeometry(ui->pauseButton->geometry());
    button->setFont(ui->startButton->font());
    connect(button, &QPushButton::clicked, this, &M42_Orvane::showJournal);
}

void M42_Orvane::centreOnWindow(QWidget* window) const
{
    QPoint at(pos().x() + width() / 2 - window->width() / 2, pos().y() + height() / 2 - window->height() / 2);
    // A dialog wider than the window would hang off a screen the window sits at
    // the edge of; keep it whole on the screen.
    if (const QScreen* shown = screen()) {
        const QRect free = shown->availableGeometry();
        at.setX(qBound(free.left(), at.x(), std::max(free.left(), free.right() + 1 - window->width())));
        at.setY(qBound(free.top(), at.y(), std::max(free.top(), free.bottom() + 1 - window->height())));
    }
    window->move(at);
}
