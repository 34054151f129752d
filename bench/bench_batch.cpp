// Batch benchmark: one batch from Start to "Задание выполнено" on five simulated
// dosers of the real profile (fill at 2 units/s, the gate open 1.5 s, capacity
// 10) on a line paced at 38400 baud: every 12-byte frame takes 3.125 ms on the
// wire each way, so one exchange is 6.25 ms. Tasks 25, 30, 18, 40 and 12 need
// 3, 3, 2, 4 and 2 doses at the capacity; the console chooses its own split,
// and the figures count the fills it ordered. The operator's steps go through
// the window's widgets: panels ticked, products chosen in the doser settings
// dialog, task weights entered, Start answered "Да", the closing message
// answered "Ok".
//
// The batch runs twice, once at each pace of the console's cycle, set in the
// working directory's m42console.ini ([line] pace) before the window is built:
// "dosers" (the cycle follows the dosers' replies) and "design" (fixed ticks of
// 190, 500 and 160 ms). The figures are printed side by side.
//
// Every time is on the simulator's clock. The simulator records, per doser, the
// moment each fill and discharge began and ended, each command the moment the
// doser heard it (a frame time after it was written) and each reply the moment
// it left the wire.
//
// - Wall time: "Да" to the moment "Задание выполнено" is shown.
// - Physical bound: what the dosers cannot do faster. Per doser, the sum of its
//   fill times and of the discharges of its filled doses as recorded (a
//   discharge that empties an empty hopper before the first fill is not
//   counted); the bound is the largest. The target: wall / bound <= 1.05.
//   A fill ordered while the gate is open starts once it has closed, so the
//   recorded times are the dosers' own; beside them the formula, task / fill
//   rate + fills x the full gate time, and the fills alone. A gate closed
//   early (by a stop) is counted under "cut short".
// - Console-added time per dose, median, p99 and max, in ms and in exchanges:
//   (a) a dose ready (its fill ended) to the discharge order heard by that
//       doser, and (a') the same from the reply to the counter read that told
//       the console; (b) the reply to that discharge off the wire to the next
//       fill order heard by that doser (the gate is open meanwhile: the doser
//       starts the fill once it has closed, so (b) costs the batch nothing
//       while it is shorter than the gate). And the two
//       ends of the batch: "Да" to the first fill order heard, the last
//       discharge's end (and its reply) to the end message.
// - CPU time (user + sys) over the batch: of the process, of the GUI thread, of
//   the simulator's thread (sampled at each command it hears) and the console
//   without it. Line use: exchanges x 6.25 ms / wall time. The simulator's own
//   lateness in writing replies is shown, to tell that it kept the line's pace.
//
//   cmake -S . -B build && cmake --build build -j2 --target bench_batch
//   build/bench/bench_batch [runs, default 1] 2>/dev/null
//
// A run (both paces) takes a minute or two. The window's trace goes to
// stderr. Runs offscreen unless QT_QPA_PLATFORM says otherwise; each batch in a
// fresh working directory whose data.db holds the products the dialog offers.

#include "app/consolelook.h"
#include "app/doserpanel.h"
#include "app/m42_orvane.h"
#include "bench/cputime.h"
#include "bench/eventwait.h"
#include "db/dbconnection.h"
#include "db/statements.h"
#include "device/m42protocol.h"
#include "input/lineeditembedded.h"
#include "sim/dosersimulator.h"
#include "windows/m42settings.h"
#include "windows/rs232settings.h"
#include "modalclicker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace M42Protocol;

namespace {

constexpr int Dosers = 5;
const std::array<const char*, Dosers> Tasks = { "25", "30", "18", "40", "12" };
const std::array<const char*, Dosers> Products = { "Соль", "Мука", "Сахар", "Крахмал", "Какао" };

constexpr int Baud = 38400;
const std::array<const char*, 2> Paces = { "dosers", "design" };
const char* const ConsoleSettings = "m42console.ini";
const char* const PaceKey = "line/pace";
const char* const RateKey = "line/rate";

constexpr double TargetRatio = 1.05;
constexpr double TailShare = 0.99;

constexpr int SwitchOnTimeoutMs = 10000;
constexpr int BatchTimeoutMs = 300000;
constexpr int SettleTimeoutMs = 10000;

const QString Question = QStringLiteral("Начать новую партию?");
const QString Done = QStringLiteral("Задание выполнено");

double cpuMs(int who)
{
    return CpuTime::secondsOf(who) * 1e3;
}

double frameMs()
{
    return double(DoserSimulator::frameWireNs(Baud)) / 1e6;
}

double exchangeMs()
{
    return 2 * frameMs();
}

double msBetween(qint64 fromUs, qint64 toUs)
{
    return double(toUs - fromUs) / 1e3;
}

SimDoser::Config realDoser()
{
    return SimDoser::Config::forProfile(SimDoser::Profile::Real);
}

// Median, p99 (nearest rank) and largest of a set of durations.
struct Spread
{
    size_t count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;

    static Spread of(std::vector<double> values)
    {
        Spread s;
        s.count = values.size();
        if (values.empty())
            return s;
        std::sort(values.begin(), values.end());
        s.median = values[values.size() / 2];
        const auto rank = size_t(std::ceil(TailShare * double(values.size())));
        s.p99 = values[std::max<size_t>(rank, 1) - 1];
        s.max = values.back();
        return s;
    }

    QString text(double unit, const char* format) const
    {
        if (count == 0)
            return QStringLiteral("-");
        return QString::asprintf(format, median / unit, p99 / unit, max / unit);
    }
};

double medianOf(std::vector<double> values)
{
    return Spread::of(std::move(values)).median;
}

// A command as a doser heard it.
struct Heard
{
    qint64 atUs = 0;
    int address = 0;
    int code = 0;
    double simCpuMs = 0; // the serving thread's CPU time so far

    bool ordersFill() const
    {
        return code == FillToWeight || code == FillToDoseWeight || code == ContinueFill || code == FullCycle;
    }
    bool ordersDischarge() const { return code == Discharge; }
};

// A reply as it left the wire, and how much later the simulator wrote it.
struct Written
{
    qint64 atUs = 0;
    qint64 lateUs = 0;
    int address = 0;
    int code = 0;
};

// What the simulator heard and wrote, logged on its serving thread.
class LineLog
{
public:
    explicit LineLog(DoserSimulator& sim)
    {
        QObject::connect(
            &sim, &DoserSimulator::commandHeard, &sim,
            [this](int address, int code, int, qint64 atUs) {
                const Heard h { atUs, address, code, cpuMs(RUSAGE_THREAD) };
                const std::lock_guard<std::mutex> guard(lock);
                heardList.push_back(h);
            },
            Qt::DirectConnection);
        QObject::connect(
            &sim, &DoserSimulator::replyWritten, &sim,
            [this, &sim](int address, int code, qint64 atUs) {
                const Written w { atUs, sim.clockUs() - atUs, address, code };
                const std::lock_guard<std::mutex> guard(lock);
                writtenList.push_back(w);
            },
            Qt::DirectConnection);
    }

    std::vector<Heard> heard() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return heardList;
    }

    std::vector<Written> written() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return writtenList;
    }

private:
    mutable std::mutex lock;
    std::vector<Heard> heardList;
    std::vector<Written> writtenList;
};

// The main window on a simulated, paced line, reached only through its widget tree.
class ConsoleLine
{
public:
    explicit ConsoleLine(const QString& pace)
        : previousPorts(qgetenv("M42_PORTS"))
        , sim(std::make_unique<DoserSimulator>(simulatorOptions()))
        , lineLog(*sim)
    {
        if (!sim->isValid())
            return;
        addProducts(); // the window reads them once, when it is built
        writeSettings(pace);
        qputenv("M42_PORTS", sim->slavePath().toLocal8Bit());
        window = std::make_unique<M42_Orvane>();
        window->setVisible(true);
    }

    ~ConsoleLine()
    {
        window.reset();
        sim->stop(); // nothing is logged after this
        qputenv("M42_PORTS", previousPorts);
    }

    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    bool isValid() const { return window != nullptr; }
    QString errorString() const { return sim->errorString(); }
    DoserSimulator& simulator() { return *sim; }
    const DoserSimulator& simulator() const { return *sim; }
    const LineLog& log() const { return lineLog; }
    M42_Orvane& console() { return *window; }

    DoserPanel doserPanel(int number) const { return DoserPanel(window.get(), number); }

    QString state(int number) const
    {
        const QLabel* label = doserPanel(number).label(DoserPanel::StateLabel);
        return label ? label->text() : QString();
    }

    QString dispensed(int number) const
    {
        const QLabel* label = doserPanel(number).label(DoserPanel::DispensedLabel);
        return label ? label->text() : QString();
    }

    QGroupBox* panel(int number) const
    {
        return window->findChild<QGroupBox*>(QStringLiteral("containerM42_%1%1").arg(number));
    }

    // The operator ticks the panel; the doser is ready once it reports its state
    // and its plus tolerance, which ends its part.
    bool switchOn(int number)
    {
        QGroupBox* box = panel(number);
        if (!box)
            return false;
        box->setChecked(true);
        emit box->clicked(true);
        return EventWait::until(
            [&] {
                const LineEditEmbedded* tolerance = doserPanel(number).field(DoserPanel::PlusField);
                return state(number) == QStringLiteral("ОСТАНОВ") && tolerance && !tolerance->text().isEmpty();
            },
            SwitchOnTimeoutMs);
    }

    // The doser settings dialog: pick the doser, then its product.
    bool setProduct(int number, const QString& product)
    {
        m42Settings* dialog = topLevel<m42Settings>();
        auto* doser = dialog ? dialog->findChild<QComboBox*>(QStringLiteral("m42Id")) : nullptr;
        auto* products = dialog ? dialog->findChild<QComboBox*>(QStringLiteral("productType")) : nullptr;
        if (!doser || !products)
            return false;
        const int item = products->findText(product);
        if (item < 0)
            return false;
        doser->setCurrentIndex(number - 1);
        // The list may still show the product picked last; only a change is taken.
        products->setCurrentIndex(-1);
        products->setCurrentIndex(item);
        return panel(number)->title().endsWith(product);
    }

    // What the on-screen keyboard hands to the task weight field.
    bool setTask(int number, const QString& weight)
    {
        LineEditEmbedded* field = doserPanel(number).field(DoserPanel::TaskField);
        if (!field)
            return false;
        field->enterText(weight);
        return field->text().toDouble() == weight.toDouble();
    }

    int portBaud() const
    {
        const rs232Settings* dialog = topLevel<rs232Settings>();
        return dialog ? dialog->getCurrentCOMPortRate().toInt() : 0;
    }

    // Once the last gate has closed every phase is in the record.
    bool settle()
    {
        return EventWait::until(
            [this] {
                for (int number = 1; number <= Dosers; ++number) {
                    if (sim->state(number).phase != SimDoser::Phase::Stopped)
                        return false;
                }
                return true;
            },
            SettleTimeoutMs);
    }

private:
    static DoserSimulator::Options simulatorOptions()
    {
        DoserSimulator::Options options;
        options.profile = SimDoser::Profile::Real;
        options.baud = Baud;
        return options;
    }

    template <typename W>
    static W* topLevel()
    {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget* w : widgets) {
            if (auto* typed = qobject_cast<W*>(w))
                return typed;
        }
        return nullptr;
    }

    static void addProducts()
    {
        DbConnection db(QStringLiteral("data.db"));
        db.exec(QString::fromLatin1(Statements::createProduct));
        for (const char* name : Products)
            db.exec(QString::fromLatin1(Statements::insertProduct), { QString::fromUtf8(name) });
    }

    // The console reads its pace and its port's rate from here when it is built.
    static void writeSettings(const QString& pace)
    {
        QSettings settings(QString::fromLatin1(ConsoleSettings), QSettings::IniFormat);
        settings.setValue(QLatin1String(PaceKey), pace);
        settings.setValue(QLatin1String(RateKey), QString::number(Baud));
        settings.sync();
    }

    QByteArray previousPorts;
    std::unique_ptr<DoserSimulator> sim;
    LineLog lineLog;
    std::unique_ptr<M42_Orvane> window;
};

// A moment of the batch, taken on the GUI thread.
struct Mark
{
    qint64 us = -1;
    double processCpuMs = 0;
    double guiCpuMs = 0;
    std::array<int, Dosers> commands {};

    static Mark now(const DoserSimulator& sim)
    {
        Mark m;
        m.us = sim.clockUs();
        m.processCpuMs = cpuMs(RUSAGE_SELF);
        m.guiCpuMs = cpuMs(RUSAGE_THREAD);
        for (int i = 0; i < Dosers; ++i)
            m.commands[size_t(i)] = sim.commandCount(i + 1);
        return m;
    }
};

// Watches the window's message boxes: the batch starts when "Да" answers the
// start question and ends when "Задание выполнено" is shown. Any other message
// is answered and ends the wait as a failure.
class BatchWatcher : public QObject
{
public:
    explicit BatchWatcher(ConsoleLine& line)
        : line(line)
    {
        const auto boxes = line.console().findChildren<QMessageBox*>();
        for (QMessageBox* box : boxes) {
            box->installEventFilter(this);
            connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton* b) { clicked(box, b); });
        }
    }

    bool started() const { return start.us >= 0; }
    bool shownDone() const { return end.us >= 0; }
    bool closed() const { return doneClosed; }
    const Mark& startMark() const { return start; }
    const Mark& endMark() const { return end; }
    const QStringList& otherMessages() const { return others; }

    void waitForEnd(int timeoutMs)
    {
        if (doneClosed || !others.isEmpty())
            return;
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                shown(box);
        }
        return false;
    }

private:
    Mark mark() const { return Mark::now(line.simulator()); }

    void clicked(const QMessageBox* box, const QAbstractButton* button)
    {
        if (!started() && box->text() == Question && button->text() == QStringLiteral("Да")) {
            start = mark();
        } else if (shownDone() && box->text() == Done) {
            doneClosed = true;
            loop.quit();
        }
    }

    void shown(const QMessageBox* box)
    {
        const QString text = box->text();
        if (text == Question)
            return; // answered by the clicker armed before Start
        if (started() && !shownDone() && text == Done) {
            end = mark();
            ModalClicker::clickLater(QStringLiteral("Ok"));
            return;
        }
        others << text;
        const QList<QAbstractButton*> buttons = box->buttons();
        const bool hasOk = std::any_of(buttons.cbegin(), buttons.cend(),
                                       [](const QAbstractButton* b) { return b->text() == QStringLiteral("Ok"); });
        ModalClicker::clickLater(hasOk ? QStringLiteral("Ok") : QStringLiteral("Нет"));
        loop.quit();
    }

    ConsoleLine& line;
    QEventLoop loop;
    Mark start;
    Mark end;
    bool doneClosed = false;
    QStringList others;
};

// What one doser physically did during the batch.
struct DoserTime
{
    int fills = 0;
    int discharges = 0;          // of filled doses
    int cutShort = 0;            // of them, closed before the gate time was over
    int emptyings = 0;           // of a hopper no fill of the batch had filled
    double fillMs = 0;
    double dischargeMs = 0;
    qint64 lastDischargeEndUs = -1;
    qint64 firstFillUs = -1;
    std::vector<qint64> fillEndsUs;
    QString dispensed;

    double physicalMs() const { return fillMs + dischargeMs; }
};

// Fills and discharges begun from startUs on, with their ends whenever they came.
DoserTime physicalTime(const QList<SimDoser::PhaseEvent>& history, qint64 startUs)
{
    using Event = SimDoser::PhaseEvent;
    DoserTime t;
    constexpr qint64 None = -1;
    qint64 fillFrom = None;
    qint64 dischargeFrom = None;
    bool filled = false;
    for (const Event& e : history) {
        if (e.atUs < startUs)
            continue;
        switch (e.kind) {
        case Event::FillStarted:
            fillFrom = e.atUs;
            if (t.firstFillUs < 0)
                t.firstFillUs = e.atUs;
            break;
        case Event::FillEnded:
            if (fillFrom != None) {
                t.fillMs += msBetween(fillFrom, e.atUs);
                ++t.fills;
                t.fillEndsUs.push_back(e.atUs);
                filled = true;
            }
            fillFrom = None;
            break;
        case Event::DischargeStarted:
            if (filled)
                dischargeFrom = e.atUs;
            else
                ++t.emptyings;
            filled = false;
            break;
        case Event::DischargeEnded:
            if (dischargeFrom != None) {
                const double ms = msBetween(dischargeFrom, e.atUs);
                t.dischargeMs += ms;
                t.cutShort += ms < realDoser().dischargeMs ? 1 : 0;
                ++t.discharges;
                t.lastDischargeEndUs = e.atUs;
            }
            dischargeFrom = None;
            break;
        }
    }
    return t;
}

// From the task: weight / fill rate + doses x the full gate time.
double formulaMs(int doser, int doses)
{
    const SimDoser::Config config = realDoser();
    const double task = QString::fromLatin1(Tasks[size_t(doser)]).toDouble();
    return 1e3 * task / config.fillRate + doses * config.dischargeMs;
}

int capacityDoses(int doser)
{
    return int(std::ceil(QString::fromLatin1(Tasks[size_t(doser)]).toDouble() / realDoser().npd));
}

// The figures of one batch.
struct Figures
{
    QString pace;
    double wallMs = 0;
    double processCpuMs = 0;
    double guiCpuMs = 0;
    double simCpuMs = 0;
    int exchanges = 0;
    int portBaud = 0;
    std::array<DoserTime, Dosers> dosers;
    int boundDoser = 0;
    double boundMs = 0;
    double formulaBoundMs = 0;
    double fillsBoundMs = 0;

    std::vector<double> readyToDischargeMs;   // (a)
    std::vector<double> learntToDischargeMs;  // (a'): from the counter reply that told it
    std::vector<double> replyToFillMs;        // (b)
    double firstFillMs = 0;
    double lastDischargeEndToEndMs = 0;
    double lastReplyToEndMs = 0;
    std::vector<double> writeLateMs;

    double ratio() const { return boundMs > 0 ? wallMs / boundMs : 0.0; }
    double lineShare() const { return exchanges * exchangeMs() / wallMs; }
    double consoleCpuMs() const { return processCpuMs - simCpuMs; }
};

std::vector<Heard> inBatch(const std::vector<Heard>& all, const Mark& start, const Mark& end, double& simCpuMs)
{
    std::vector<Heard> events;
    double before = -1;
    double last = 0;
    for (const Heard& h : all) {
        if (h.atUs < start.us) {
            before = h.simCpuMs;
        } else if (h.atUs <= end.us) {
            if (before < 0)
                before = h.simCpuMs;
            last = h.simCpuMs;
            events.push_back(h);
        }
    }
    simCpuMs = events.empty() ? 0.0 : last - before;
    return events;
}

// The first command of the doser heard at or after atUs that the test accepts.
const Heard* firstHeard(const std::vector<Heard>& heard, int address, qint64 atUs,
                        const std::function<bool(const Heard&)>& accepts)
{
    const auto it = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) {
        return h.address == address && h.atUs >= atUs && accepts(h);
    });
    return it == heard.end() ? nullptr : &*it;
}

const Written* replyTo(const std::vector<Written>& written, const Heard& command)
{
    const auto it = std::find_if(written.begin(), written.end(), [&](const Written& w) {
        return w.address == command.address && w.code == command.code && w.atUs >= command.atUs;
    });
    return it == written.end() ? nullptr : &*it;
}

// (a) and (b): what the console adds between the dosers' phases.
void consoleGaps(Figures& f, const std::vector<Heard>& heard, const std::vector<Written>& written)
{
    const auto discharge = [](const Heard& h) { return h.ordersDischarge(); };
    const auto fill = [](const Heard& h) { return h.ordersFill(); };
    for (int i = 0; i < Dosers; ++i) {
        const DoserTime& d = f.dosers[size_t(i)];
        for (const qint64 readyUs : d.fillEndsUs) {
            const Heard* order = firstHeard(heard, i + 1, readyUs, discharge);
            if (order)
                f.readyToDischargeMs.push_back(msBetween(readyUs, order->atUs));
            // The console learns of the dose from the first counter read
            // answered after the fill ended.
            const auto told = std::find_if(written.begin(), written.end(), [&](const Written& w) {
                return w.address == i + 1 && w.code == ReadCounter && w.atUs >= readyUs;
            });
            if (order && told != written.end() && told->atUs <= order->atUs)
                f.learntToDischargeMs.push_back(msBetween(told->atUs, order->atUs));
        }
        if (d.firstFillUs < 0)
            continue;
        for (const Heard& h : heard) {
            if (h.address != i + 1 || !h.ordersDischarge() || h.atUs < d.firstFillUs)
                continue;
            const Written* reply = replyTo(written, h);
            const Heard* next = reply ? firstHeard(heard, i + 1, reply->atUs, fill) : nullptr;
            if (next)
                f.replyToFillMs.push_back(msBetween(reply->atUs, next->atUs));
        }
    }
}

// The two ends of the batch, beyond the dosers' own time.
void batchEnds(Figures& f, const std::vector<Heard>& heard, const std::vector<Written>& written, const Mark& start,
               const Mark& end)
{
    const auto firstFill = std::find_if(heard.begin(), heard.end(), [](const Heard& h) { return h.ordersFill(); });
    if (firstFill != heard.end())
        f.firstFillMs = msBetween(start.us, firstFill->atUs);
    qint64 lastEndUs = -1;
    for (const DoserTime& d : f.dosers)
        lastEndUs = std::max(lastEndUs, d.lastDischargeEndUs);
    if (lastEndUs >= 0)
        f.lastDischargeEndToEndMs = msBetween(lastEndUs, end.us);
    qint64 lastReplyUs = -1;
    for (const Written& w : written) {
        if (w.code == Discharge && w.atUs <= end.us)
            lastReplyUs = std::max(lastReplyUs, w.atUs);
    }
    if (lastReplyUs >= 0)
        f.lastReplyToEndMs = msBetween(lastReplyUs, end.us);
}

Figures measureBatch(const QString& pace, ConsoleLine& line, const BatchWatcher& watcher)
{
    const Mark& start = watcher.startMark();
    const Mark& end = watcher.endMark();
    Figures f;
    f.pace = pace;
    f.wallMs = msBetween(start.us, end.us);
    f.processCpuMs = end.processCpuMs - start.processCpuMs;
    f.guiCpuMs = end.guiCpuMs - start.guiCpuMs;
    f.portBaud = line.portBaud();
    for (size_t i = 0; i < size_t(Dosers); ++i)
        f.exchanges += end.commands[i] - start.commands[i];

    for (int i = 0; i < Dosers; ++i) {
        DoserTime& d = f.dosers[size_t(i)];
        d = physicalTime(line.simulator().phaseHistory(i + 1), start.us);
        d.dispensed = line.dispensed(i + 1);
        if (d.physicalMs() > f.boundMs) {
            f.boundMs = d.physicalMs();
            f.boundDoser = i + 1;
        }
        f.formulaBoundMs = std::max(f.formulaBoundMs, formulaMs(i, d.fills));
        f.fillsBoundMs = std::max(f.fillsBoundMs, d.fillMs);
    }

    const std::vector<Heard> heard = inBatch(line.log().heard(), start, end, f.simCpuMs);
    std::vector<Written> written;
    for (const Written& w : line.log().written()) {
        if (w.atUs >= start.us)
            written.push_back(w);
        if (w.atUs >= start.us && w.atUs <= end.us)
            f.writeLateMs.push_back(double(w.lateUs) / 1e3);
    }
    consoleGaps(f, heard, written);
    batchEnds(f, heard, written, start, end);
    return f;
}

bool setUp(ConsoleLine& line, QTextStream& out)
{
    for (int number = 1; number <= Dosers; ++number) {
        if (!line.switchOn(number)) {
            out << "doser " << number << " did not come on (state \"" << line.state(number) << "\")\n";
            return false;
        }
    }
    EventWait::runFor(500); // past the switch-on reads
    for (int number = 1; number <= Dosers; ++number) {
        const QString product = QString::fromUtf8(Products[size_t(number - 1)]);
        if (!line.setProduct(number, product)) {
            out << "doser " << number << ": product \"" << product << "\" was not taken\n";
            return false;
        }
        if (!line.setTask(number, QString::fromLatin1(Tasks[size_t(number - 1)]))) {
            out << "doser " << number << ": task weight " << Tasks[size_t(number - 1)] << " was not taken\n";
            return false;
        }
    }
    return true;
}

bool runBatch(const QString& pace, Figures& figures, QTextStream& out)
{
    ConsoleLine line(pace);
    if (!line.isValid()) {
        out << "simulator: " << line.errorString() << "\n";
        return false;
    }
    if (!setUp(line, out))
        return false;

    auto* start = line.console().findChild<QPushButton*>(QStringLiteral("startButton"));
    if (!start) {
        out << "no start button\n";
        return false;
    }
    BatchWatcher watcher(line);
    ModalClicker::clickLater(QStringLiteral("Да"));
    start->click();
    watcher.waitForEnd(BatchTimeoutMs);

    if (!watcher.otherMessages().isEmpty())
        out << "message during the batch: \"" << watcher.otherMessages().join("\", \"") << "\"\n";
    if (!watcher.started() || !watcher.shownDone()) {
        out << (watcher.started() ? "the batch did not end within the time allowed" : "the batch did not start")
            << " (pace " << pace << "); panels:";
        for (int number = 1; number <= Dosers; ++number)
            out << " " << number << " \"" << line.state(number) << "\" " << line.dispensed(number);
        out << "\n";
        return false;
    }
    EventWait::until([&] { return watcher.closed() && start->isEnabled(); }, 5000);
    if (!start->isEnabled())
        out << "(after \"Ok\" the start button stayed disabled)\n";
    if (!line.settle())
        out << "(a doser was still filling or discharging " << SettleTimeoutMs << " ms after the end)\n";
    figures = measureBatch(pace, line, watcher);
    return true;
}

// One row of figures, a column per pace.
void row(QTextStream& out, const char* name, const std::vector<Figures>& paces,
         const std::function<QString(const Figures&)>& cell)
{
    out << QString::asprintf("  %-46s", name);
    for (const Figures& f : paces)
        out << QString::asprintf(" %22s", qPrintable(cell(f)));
    out << "\n";
}

QString number(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

void printDosers(const Figures& f, QTextStream& out)
{
    out << "  pace " << f.pace << ":\n";
    out << "    doser  task  doses at capacity  fills  discharges  cut short  emptyings  fill s  discharge s"
           "  recorded s  formula s  dispensed\n";
    for (int i = 0; i < Dosers; ++i) {
        const DoserTime& d = f.dosers[size_t(i)];
        out << QString::asprintf("    %5d  %4s  %17d  %5d  %10d  %9d  %9d  %6.2f  %11.2f  %10.2f  %9.2f  %9s\n", i + 1,
                                 Tasks[size_t(i)], capacityDoses(i), d.fills, d.discharges, d.cutShort, d.emptyings,
                                 d.fillMs / 1e3, d.dischargeMs / 1e3, d.physicalMs() / 1e3,
                                 formulaMs(i, d.fills) / 1e3, qPrintable(d.dispensed));
    }
}

void printRun(int run, const std::vector<Figures>& paces, QTextStream& out)
{
    const double exchange = exchangeMs();
    out << "\nRun " << run << "\n";
    for (const Figures& f : paces)
        printDosers(f, out);
    out << "\n";
    row(out, "pace ([line] pace in m42console.ini)", paces, [](const Figures& f) { return f.pace; });
    row(out, "wall time, \"Да\" to the end message, ms", paces, [](const Figures& f) { return number(f.wallMs); });
    row(out, "physical bound (largest doser), ms", paces, [](const Figures& f) {
        return QStringLiteral("%1 (doser %2)").arg(number(f.boundMs)).arg(f.boundDoser);
    });
    row(out, "wall / bound (target <= 1.05)", paces, [](const Figures& f) { return number(f.ratio(), 3); });
    row(out, "  formula, every gate waited out, ms (wall /)", paces, [](const Figures& f) {
        return QStringLiteral("%1 (%2)").arg(number(f.formulaBoundMs), number(f.wallMs / f.formulaBoundMs, 3));
    });
    row(out, "  fills alone, ms (wall /)", paces, [](const Figures& f) {
        return QStringLiteral("%1 (%2)").arg(number(f.fillsBoundMs), number(f.wallMs / f.fillsBoundMs, 3));
    });
    out << "  console-added per dose, median / p99 / max:\n";
    row(out, "(a) dose ready -> discharge heard, ms", paces,
        [](const Figures& f) { return Spread::of(f.readyToDischargeMs).text(1.0, "%.1f / %.1f / %.1f"); });
    row(out, "    in exchanges of 6.25 ms", paces, [exchange](const Figures& f) {
        return Spread::of(f.readyToDischargeMs).text(exchange, "%.2f / %.2f / %.2f");
    });
    row(out, "    doses", paces, [](const Figures& f) { return QString::number(f.readyToDischargeMs.size()); });
    row(out, "(a') counter reply telling it -> discharge heard, ms", paces,
        [](const Figures& f) { return Spread::of(f.learntToDischargeMs).text(1.0, "%.1f / %.1f / %.1f"); });
    row(out, "    in exchanges of 6.25 ms", paces, [exchange](const Figures& f) {
        return Spread::of(f.learntToDischargeMs).text(exchange, "%.2f / %.2f / %.2f");
    });
    row(out, "(b) discharge reply -> next fill heard, ms", paces,
        [](const Figures& f) { return Spread::of(f.replyToFillMs).text(1.0, "%.1f / %.1f / %.1f"); });
    row(out, "    in exchanges of 6.25 ms", paces, [exchange](const Figures& f) {
        return Spread::of(f.replyToFillMs).text(exchange, "%.2f / %.2f / %.2f");
    });
    row(out, "    doses followed by another", paces,
        [](const Figures& f) { return QString::number(f.replyToFillMs.size()); });
    row(out, "(c) \"Да\" -> first fill heard, ms", paces, [](const Figures& f) { return number(f.firstFillMs); });
    row(out, "    last discharge's end -> end message, ms", paces,
        [](const Figures& f) { return number(f.lastDischargeEndToEndMs); });
    row(out, "    last discharge's reply -> end message, ms", paces,
        [](const Figures& f) { return number(f.lastReplyToEndMs); });
    out << "  CPU time over the batch (user + sys):\n";
    row(out, "process, ms (% of wall)", paces, [](const Figures& f) {
        return QStringLiteral("%1 (%2 %)").arg(number(f.processCpuMs)).arg(number(100.0 * f.processCpuMs / f.wallMs, 2));
    });
    row(out, "GUI thread, ms", paces, [](const Figures& f) { return number(f.guiCpuMs); });
    row(out, "simulator thread (sampled per command), ms", paces, [](const Figures& f) { return number(f.simCpuMs); });
    row(out, "console (process - simulator), ms", paces, [](const Figures& f) { return number(f.consoleCpuMs()); });
    out << "  line:\n";
    row(out, "exchanges", paces, [](const Figures& f) { return QString::number(f.exchanges); });
    row(out, "line use, exchanges x 6.25 ms / wall, %", paces,
        [](const Figures& f) { return number(100.0 * f.lineShare(), 2); });
    row(out, "console's port rate", paces, [](const Figures& f) { return QString::number(f.portBaud); });
    row(out, "simulator's reply writes late by, median/max us", paces, [](const Figures& f) {
        const Spread s = Spread::of(f.writeLateMs);
        return s.count ? QStringLiteral("%1 / %2").arg(number(s.median * 1e3, 0), number(s.max * 1e3, 0))
                       : QStringLiteral("-");
    });
}

void printVerdict(const std::vector<Figures>& paces, QTextStream& out)
{
    out << "  verdict:";
    for (const Figures& f : paces) {
        const double a = medianOf(f.readyToDischargeMs) / exchangeMs();
        const double b = medianOf(f.replyToFillMs) / exchangeMs();
        out << QString::asprintf(" %s pace %.3f x the bound (%s 1.05), adds a median %.2f + %.2f exchanges a dose;",
                                 qPrintable(f.pace), f.ratio(), f.ratio() <= TargetRatio ? "within" : "above", a, b);
    }
    out << "\n";
}

void printSummary(const std::vector<std::vector<Figures>>& runs, QTextStream& out)
{
    out << "\nMedians over " << runs.size() << " runs:\n";
    const auto medianRow = [&](const char* name, const std::function<double(const Figures&)>& value, int decimals) {
        out << QString::asprintf("  %-46s", name);
        for (size_t p = 0; p < Paces.size(); ++p) {
            std::vector<double> v;
            for (const std::vector<Figures>& run : runs)
                v.push_back(value(run[p]));
            out << QString::asprintf(" %22s", qPrintable(number(medianOf(v), decimals)));
        }
        out << "\n";
    };
    out << QString::asprintf("  %-46s", "pace");
    for (const char* pace : Paces)
        out << QString::asprintf(" %22s", pace);
    out << "\n";
    medianRow("wall time, ms", [](const Figures& f) { return f.wallMs; }, 1);
    medianRow("wall / bound", [](const Figures& f) { return f.ratio(); }, 3);
    medianRow("(a) median, ms", [](const Figures& f) { return medianOf(f.readyToDischargeMs); }, 1);
    medianRow("(b) median, ms", [](const Figures& f) { return medianOf(f.replyToFillMs); }, 1);
    medianRow("process CPU, ms", [](const Figures& f) { return f.processCpuMs; }, 1);
    medianRow("GUI thread CPU, ms", [](const Figures& f) { return f.guiCpuMs; }, 1);
    medianRow("line use, %", [](const Figures& f) { return 100.0 * f.lineShare(); }, 2);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    ConsoleLook::apply();

    const QStringList args = QCoreApplication::arguments();
    const int runs = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 1;
    QTextStream out(stdout);

    QTemporaryDir workDir;
    if (!workDir.isValid()) {
        out << "no temporary working directory\n";
        return 1;
    }

    const SimDoser::Config real = realDoser();
    out << "One batch on five simulated dosers (real profile: " << real.fillRate << " units/s, gate "
        << real.dischargeMs << " ms, capacity " << real.npd << "), tasks";
    for (const char* task : Tasks)
        out << " " << task;
    out << QString::asprintf("; line paced at %d baud (frame %.3f ms, exchange %.2f ms); platform ", Baud, frameMs(),
                             exchangeMs())
        << QGuiApplication::platformName() << "; " << runs << (runs == 1 ? " run" : " runs") << " of each pace\n";
    out.flush();

    std::vector<std::vector<Figures>> results;
    for (int run = 1; run <= runs; ++run) {
        std::vector<Figures> paces;
        for (const char* pace : Paces) {
            const QString dir = workDir.filePath(QStringLiteral("run%1-%2").arg(run).arg(QLatin1String(pace)));
            if (!QDir().mkpath(dir) || !QDir::setCurrent(dir)) {
                out << "no working directory " << dir << "\n";
                return 1;
            }
            Figures figures;
            if (!runBatch(QLatin1String(pace), figures, out)) {
                out.flush();
                return 1;
            }
            paces.push_back(figures);
        }
        printRun(run, paces, out);
        printVerdict(paces, out);
        out.flush();
        results.push_back(paces);
    }
    if (runs > 1)
        printSummary(results, out);
    QDir::setCurrent(QDir::tempPath());
    out.flush();
    return 0;
}
