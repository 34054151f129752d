#pragma once

#include "app/doserpanel.h"
#include "app/linestatusstrip.h"
#include "app/m42_orvane.h"
#include "db/databasecheck.h"
#include "db/statements.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "line/batchrecord.h"
#include "line/linesupervisor.h"
#include "input/lineeditembedded.h"
#include "sim/dosersimulator.h"
#include "windows/m42settings.h"
#include "windows/rs232settings.h"
#include "modalclicker.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <functional>
#include <memory>

// The console's main window on a simulated line: the simulator's port is
// offered first, so the window opens it at construction as it would a real
// line. Tests drive the window as an operator does (ticking panels, entering
// values through the fields) and look at its private state through here.
class ConsoleOnLine
{
public:
    ConsoleOnLine()
        : ConsoleOnLine(DoserSimulator::Options())
    {
    }

    // The port the console is offered, made from the simulator's (a relay
    // standing for a USB adapter, say).
    using PortFor = std::function<QString(const QString& simulatorPort)>;

    // pace: the setting's word in m42console.ini of the working directory,
    // read as the window is built; empty for none. portFor: none for the
    // simulator's own port.
    explicit ConsoleOnLine(const DoserSimulator::Options& options, const QString& pace = QString(),
                           const PortFor& portFor = PortFor())
        : simulator(std::make_unique<DoserSimulator>(withHumanFills(options)))
    {
        previousPorts = qgetenv("M42_PORTS");
        const QString port = portFor ? portFor(simulator->slavePath()) : simulator->slavePath();
        qputenv("M42_PORTS", port.toLocal8Bit());
        QSettings settings(QStringLiteral("m42console.ini"), QSettings::IniFormat);
        if (!pace.isEmpty())
            settings.setValue(QStringLiteral("line/pace"), pace);
        settings.sync();
        console = std::make_unique<M42_Orvane>();
        settings.remove(QStringLiteral("line/pace"));
    }

    // A dose takes a tenth of a second at most rates: at the dosers' pace a
    // fill of milliseconds would end a batch between two looks of a test
    // that means to act in the middle of it. A doser configured apart keeps
    // its own rate.
    static constexpr double TestFillRate = 100.0;
    static DoserSimulator::Options withHumanFills(DoserSimulator::Options options)
    {
        for (const int address : options.addresses) {
            if (options.configs.contains(address))
                continue;
            SimDoser::Config config = SimDoser::Config::forProfile(options.profile);
            config.fillRate = qMin(config.fillRate, TestFillRate);
            options.configs.insert(address, config);
        }
        return options;
    }

    ~ConsoleOnLine()
    {
        console.reset();
        qputenv("M42_PORTS", previousPorts);
    }

    bool isValid() const { return simulator->isValid() && console->line->link().lastStatus() == 1; }
    DoserSimulator& sim() { return *simulator; }
    M42_Orvane& window() { return *console; }
    m42Settings& doserSettings() { return *console->m42; }
    rs232Settings& serialSettings() { return *console->rs232; }
    SignInSession& people() { return *console->people; }
    BatchRecord& batchRecord() { return *console->record; }

    // The simulator can be replaced, as a re-plugged adapter would be.
    void replaceSimulator() { simulator = std::make_unique<DoserSimulator>(); }
    void dropSimulator() { simulator.reset(); }
    // The console ends (without closing its window) and starts again on the same
    // line and working directory.
    void restartWindow()
    {
        console.reset();
        console = std::make_unique<M42_Orvane>();
    }

    // Doser numbers 1 to 5, as on screen.
    QGroupBox* panel(int number) const
    {
        return console->findChild<QGroupBox*>(QStringLiteral("containerM42_%1%1").arg(number));
    }
    LineEditEmbedded* field(int number, int kind) const
    {
        return DoserPanel(console.get(), number).field(DoserPanel::Kind(kind));
    }
    QLabel* label(int number, int kind) const { return DoserPanel(console.get(), number).label(DoserPanel::Kind(kind)); }
    QString state(int number) const { return label(number, DoserPanel::StateLabel)->text(); }

    // The operator ticks or unticks a panel.
    void tick(int number, bool on)
    {
        QGroupBox* box = panel(number);
        box->setChecked(on);
        emit box->clicked(on);
    }

    // The keyboard hands a confirmed text to a panel field.
    void enter(int number, int kind, const QString& text) { field(number, kind)->enterText(text); }

    // Ticks a panel and waits until the doser's parameters have been read.
    bool switchOn(int number)
    {
        tick(number, true);
        return QTest::qWaitFor([&] { return !work(number).weightScale.isEmpty() && work(number).scale > 0
                                            && work(number).npd > 0.0 && state(number) == QStringLiteral("ОСТАНОВ"); },
                               5000);
    }

    QList<int> answering() const { return console->line->answering(); }
    QList<int> lost() const { return console->line->lost(); }
    M42Device& device(int number) { return console->line->device(number - 1); }
    // The doser's work state as the window keeps it.
    DoserWork& work(int number) const { return console->batch->work(number - 1); }
    quint8 scale(int number) const { return work(number).scale; }
    QString unit(int number) const { return work(number).weightScale; }
    double npd(int number) const { return work(number).npd; }
    double plusTolerance(int number) const { return work(number).doseFaultPlus; }
    double minusTolerance(int number) const { return work(number).doseFaultMinus; }
    double taskWeight(int number) const { return work(number).taskWeight; }
    bool& partDone(int number) { return work(number).partDone; }
    double& haveDoneWeight(int number) { return work(number).haveDoneWeight; }
    void openPort(const QString& name) { console->openCOMPort(name); }
    bool canDoReceipt() { return console->canDoReceipt(); }
    void setProduct(int number, const QString& name) { console->changeM42Product(number - 1, name); }
    QPushButton* button(const char* name) const { return console->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // A button clicked by the operator; a question it asks is answered first.
    void press(const char* name, const QString& answer = QString())
    {
        if (!answer.isEmpty())
            ModalClicker::clickLater(answer);
        QTest::mouseClick(button(name), Qt::LeftButton);
    }
    int partsLeft() const { return console->batch->partsLeft(); }
    bool running() const { return console->batch->isRunning(); }
    bool stopped() const { return console->batch->state() == BatchState::Stopped; }
    bool paused() const { return console->batch->state() == BatchState::Paused; }
    bool polling() const { return console->line->cycleRunning(); }
    bool netPolling() const { return console->line->netPollRunning(); }
    quint64 butchId() const { return console->batch->butchId(); }
    double doneWeight(int number) const { return work(number).haveDoneWeight; }
    double remaining(int number) const { return work(number).mustToBeDoneWeight; }
    void restoreLastSession() { console->restoreLastSession(); }
    QMessageBox* recordBox() const { return console->recordBox; }
    int waitingWrites() const { return console->record->waiting(); }
    // A batch with one unfinished task for the doser, as a start would leave it.
    quint64 beginButch(int number, const QString& done)
    {
        console->record->read(Statements::insertButch, { "01.02.2026", "10:00", "", "" });
        console->batch->findUnfinishedButch();
        console->record->read(Statements::insertTask, { console->batch->butchId(), number, "10:00", "", "20.0", done,
                                                        "20.0", "Соль", "кг", "01.02.2026", "" });
        work(number).partDone = false;
        return console->batch->butchId();
    }
    // Rows of a statement on the window's own connection.
    int rowsOf(const char* sql, quint64 id) { return console->record->read(sql, { id }).rows; }
    void closeButch() { console->batch->closeUnfinished(); }
    void journal(const QString& text) { console->batch->journal(ProductionRecords::EventKind::PortChosen, 0, text); }
    QString plantLinkText() const { return console->statusStrip->plantLinkText(); }
    QString stripText() const { return console->statusStrip->text(); }
    M42Link& link() const { return console->line->link(); }
    // The start's check of data.db as one still on its way: in its place, a
    // check of a file another process holds.
    void checkStillRunningOn(const QString& file)
    {
        console->record->workCheck = std::make_unique<DatabaseCheck>(file);
        console->record->workCheck->start();
    }
    bool checkRunning() const { return console->record->isChecking(); }
    void addProduct(const QString& name) { console->record->read(Statements::insertProduct, { name }); }
    void stopPolls()
    {
        console->line->stopTimers();
    }

private:
    std::unique_ptr<DoserSimulator> simulator;
    std::unique_ptr<M42_Orvane> console;
    QByteArray previousPorts;
};
