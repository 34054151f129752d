// Batch benchmark: one batch from Start to "Задание выполнено" on five simulated
// dosers (fast profile: fills at 5000 units/s, discharges in 2 ms), tasks 25, 30,
// 18, 40 and 12 on a capacity of 10, so two to six doses each. The operator's
// steps go through the window's widgets: panels ticked, products chosen in the
// doser settings dialog, task weights entered, Start answered "Да", the closing
// message answered "Ok". The batch is timed from the "Да" to the moment
// "Задание выполнено" is shown.
//
// Printed per run: the wall time; CPU time (user + sys) of the process, of the
// GUI thread, of the simulator's thread (sampled at each command it serves) and
// of the console without the simulator; the line exchanges (commands heard and
// answered) and the share of the line's capacity they take: exchanges × wire
// time of one exchange (24 bytes of 10 bits) at the port's speed (the serial
// settings' current rate) ÷ wall time, with 19200 and 9600 beside it.
//
// Where the wall time goes. The batch advances only on the 160 ms counter poll,
// one doser per tick: a doser of d doses needs 2d + 1 polls (one orders a dose,
// the next sees it filled and discharges it, a last one finds the part ended),
// so the batch needs N = sum(2d + 1) ticks and N × 160 ms is the poll-bound
// time. Every command is timed where the simulator hears it, and
//   wall = N × 160 ms                        poll-bound
//        + start work      "Да" to the last arming command (hopper emptied)
//        + timer lateness  that command to the last poll, less N × 160 ms
//        + tail            last poll to the message.
// The timer starts when the last arming command has gone out, so start work
// ends there and the first interval counts to the timer. The last three are
// what the console adds beyond its timers (lateness may be negative: Qt's
// default coarse timers fire within 5 % of the interval, early or late); polls
// beyond N would be ticks at which a doser still waited for its fill or a reply.
// The line is shown as exchanges × the median back-to-back exchange on the
// pseudo-terminal (which moves bytes at once) and × the wire time, with the
// busiest gap between two polls against the 160 ms it has; the fills as weight
// discharged ÷ fill rate plus discharges × discharge time. Both fit inside the
// ticks' waits, and cost wall time only where they show as start work, tail or
// polls beyond N. On a real line the GUI thread would wait out the arming
// exchanges at wire time, so start work is estimated again at 38400 and 9600.
//
//   cmake -S . -B build && cmake --build build -j2 --target bench_batch
//   build/bench/bench_batch [runs, default 1] 2>/dev/null
//
// The window's trace goes to stderr. Runs offscreen unless QT_QPA_PLATFORM says
// otherwise; each run in a fresh working directory whose data.db holds the
// products the dialog offers.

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
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace M42Protocol;

namespace {

constexpr int Dosers = 5;
const std::array<const char*, Dosers> Tasks = { "25", "30", "18", "40", "12" };
const std::array<const char*, Dosers> Products = { "Соль", "Мука", "Сахар", "Крахмал", "Какао" };

constexpr int PollMs = 160;
constexpr int BitsPerExchange = 24 * 10;
constexpr int DefaultBaud = 38400;
const std::array<int, 2> OtherBauds = { 19200, 9600 };

constexpr int SwitchOnTimeoutMs = 5000;
constexpr int BatchTimeoutMs = 120000;

const QString Question = QStringLiteral("Начать новую партию?");
const QString Done = QStringLiteral("Задание выполнено");

double cpuMs(int who)
{
    return CpuTime::secondsOf(who) * 1e3;
}

double wireMs(int baud)
{
    return 1e3 * BitsPerExchange / double(baud);
}

template <typename T>
T median(std::vector<T> values)
{
    if (values.empty())
        return T();
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One command as the simulator heard it.
struct Served
{
    qint64 ns = 0;
    int address = 0;
    int code = 0;
    int param = 0;
    double simCpuMs = 0; // the serving thread's CPU time so far

    bool isPoll() const { return code == ReadCounter && param == TotalCommonWeight; }
};

// Every command the simulator hears, timed on its serving thread as it is heard.
class ServedLog
{
public:
    ServedLog(DoserSimulator& sim, const QElapsedTimer& clock)
        : clock(clock)
    {
        QObject::connect(
            &sim, &DoserSimulator::commandServed, &sim,
            [this](int address, int code, int param) {
                const Served s { this->clock.nsecsElapsed(), address, code, param, cpuMs(RUSAGE_THREAD) };
                const std::lock_guard<std::mutex> guard(lock);
                events.push_back(s);
            },
            Qt::DirectConnection);
    }

    std::vector<Served> all() const
    {
        const std::lock_guard<std::mutex> guard(lock);
        return events;
    }

private:
    const QElapsedTimer& clock;
    mutable std::mutex lock;
    std::vector<Served> events;
};

// The main window on a simulated line, reached only through its widget tree.
class ConsoleLine
{
public:
    explicit ConsoleLine(const QElapsedTimer& clock)
        : previousPorts(qgetenv("M42_PORTS"))
        , sim(std::make_unique<DoserSimulator>())
        , served(*sim, clock)
    {
        if (!sim->isValid())
            return;
        addProducts(); // the window reads them once, when it is built
        qputenv("M42_PORTS", sim->slavePath().toLocal8Bit());
        window = std::make_unique<M42_Orvane>();
        window->setVisible(true);
    }

    ~ConsoleLine()
    {
        window.reset();
        sim->stop(); // no command is logged after this
        qputenv("M42_PORTS", previousPorts);
    }

    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    bool isValid() const { return window != nullptr; }
    QString errorString() const { return sim->errorString(); }
    DoserSimulator& simulator() { return *sim; }
    const ServedLog& log() const { return served; }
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
        const int baud = dialog ? dialog->getCurrentCOMPortRate().toInt() : 0;
        return baud > 0 ? baud : DefaultBaud;
    }

private:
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

    QByteArray previousPorts;
    std::unique_ptr<DoserSimulator> sim;
    ServedLog served;
    std::unique_ptr<M42_Orvane> window;
};

// A moment of the batch, taken on the GUI thread.
struct Mark
{
    qint64 ns = -1;
    double processCpuMs = 0;
    double guiCpuMs = 0;
    std::array<int, Dosers> commands {};

    static Mark now(const QElapsedTimer& clock, const DoserSimulator& sim)
    {
        Mark m;
        m.ns = clock.nsecsElapsed();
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
    BatchWatcher(ConsoleLine& line, const QElapsedTimer& clock)
        : line(line)
        , clock(clock)
    {
        const auto boxes = line.console().findChildren<QMessageBox*>();
        for (QMessageBox* box : boxes) {
            box->installEventFilter(this);
            connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton* b) { clicked(box, b); });
        }
    }

    bool started() const { return start.ns >= 0; }
    bool shownDone() const { return end.ns >= 0; }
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
    Mark mark() const { return Mark::now(clock, line.simulator()); }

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
    const QElapsedTimer& clock;
    QEventLoop loop;
    Mark start;
    Mark end;
    bool doneClosed = false;
    QStringList others;
};

struct Doser
{
    int doses = 0;
    int polls = 0;
    SimDoser::State state;
    QString dispensed;
};

// The figures of one batch.
struct Figures
{
    double wallMs = 0;
    double processCpuMs = 0;
    double guiCpuMs = 0;
    double simCpuMs = 0;
    int exchanges = 0;
    int logged = 0;
    int portBaud = DefaultBaud;
    std::array<Doser, Dosers> dosers;

    int ticks = 0;
    int neededTicks = 0;
    double startWorkMs = 0;
    double latenessMs = 0;
    double tailMs = 0;
    int armingExchanges = 0;
    double firstCommandMs = 0;
    int tailExchanges = 0;
    int busiestTickExchanges = 0;
    std::vector<double> intervalsMs;
    std::vector<double> backToBackMs;

    double beyondMs() const { return startWorkMs + latenessMs + tailMs; }
    double lineShare(int baud) const { return exchanges * wireMs(baud) / wallMs; }
};

// Events from start to end, and the simulator's CPU over them.
std::vector<Served> batchEvents(const std::vector<Served>& all, const Mark& start, const Mark& end, double& simCpuMs)
{
    std::vector<Served> inBatch;
    double before = -1;
    double last = 0;
    for (const Served& s : all) {
        if (s.ns < start.ns) {
            before = s.simCpuMs;
        } else if (s.ns <= end.ns) {
            if (before < 0)
                before = s.simCpuMs;
            last = s.simCpuMs;
            inBatch.push_back(s);
        }
    }
    simCpuMs = inBatch.empty() ? 0.0 : last - before;
    return inBatch;
}

void splitWallTime(Figures& f, const std::vector<Served>& events, const Mark& start, const Mark& end)
{
    std::vector<size_t> polls;
    for (size_t k = 0; k < events.size(); ++k) {
        if (events[k].isPoll())
            polls.push_back(k);
    }
    f.ticks = int(polls.size());
    if (polls.empty())
        return;
    // The poll timer starts as soon as the last arming command has gone out.
    const double timerStart = polls.front() > 0 ? double(events[polls.front() - 1].ns) : double(start.ns);
    const double last = double(events[polls.back()].ns);
    f.startWorkMs = (timerStart - double(start.ns)) / 1e6;
    f.latenessMs = (last - timerStart) / 1e6 - double(f.ticks) * PollMs;
    f.tailMs = (double(end.ns) - last) / 1e6;
    f.armingExchanges = int(polls.front());
    f.firstCommandMs = double(events.front().ns - start.ns) / 1e6;
    f.tailExchanges = int(events.size() - polls.back() - 1);
    f.intervalsMs.push_back((double(events[polls.front()].ns) - timerStart) / 1e6);
    for (size_t k = 1; k < polls.size(); ++k) {
        f.intervalsMs.push_back(double(events[polls[k]].ns - events[polls[k - 1]].ns) / 1e6);
        f.busiestTickExchanges = std::max(f.busiestTickExchanges, int(polls[k] - polls[k - 1]));
    }
    f.busiestTickExchanges = std::max(f.busiestTickExchanges, f.tailExchanges + 1);
}

// The window issues a reset and then a dose or a discharge in one go: the
// second command waits for the first exchange, so their gap is one exchange.
std::vector<double> backToBackExchanges(const std::vector<Served>& events)
{
    std::vector<double> gaps;
    for (size_t k = 1; k < events.size(); ++k) {
        const Served& a = events[k - 1];
        const Served& b = events[k];
        if (a.code == ResetError && b.address == a.address && (b.code == FillToWeight || b.code == Discharge))
            gaps.push_back(double(b.ns - a.ns) / 1e6);
    }
    return gaps;
}

Figures measureBatch(ConsoleLine& line, const BatchWatcher& watcher)
{
    const Mark& start = watcher.startMark();
    const Mark& end = watcher.endMark();
    Figures f;
    f.wallMs = double(end.ns - start.ns) / 1e6;
    f.processCpuMs = end.processCpuMs - start.processCpuMs;
    f.guiCpuMs = end.guiCpuMs - start.guiCpuMs;
    f.portBaud = line.portBaud();
    for (size_t i = 0; i < size_t(Dosers); ++i)
        f.exchanges += end.commands[i] - start.commands[i];

    const std::vector<Served> events = batchEvents(line.log().all(), start, end, f.simCpuMs);
    f.logged = int(events.size());
    for (const Served& s : events) {
        Doser& d = f.dosers[size_t(s.address - 1)];
        d.doses += s.code == FillToWeight ? 1 : 0;
        d.polls += s.isPoll() ? 1 : 0;
    }
    for (int i = 0; i < Dosers; ++i) {
        Doser& d = f.dosers[size_t(i)];
        d.state = line.simulator().state(i + 1);
        d.dispensed = line.dispensed(i + 1);
        f.neededTicks += 2 * d.doses + 1;
    }
    splitWallTime(f, events, start, end);
    f.backToBackMs = backToBackExchanges(events);
    return f;
}

void printDosers(const Figures& f, QTextStream& out)
{
    out << "  doser  task  doses  polls  dispensed (panel)  discharged (doser)  product\n";
    for (int i = 0; i < Dosers; ++i) {
        const Doser& d = f.dosers[size_t(i)];
        out << QString::asprintf("  %5d  %4s  %5d  %5d  %17s  %18.1f  ", i + 1, Tasks[size_t(i)], d.doses, d.polls,
                                 qPrintable(d.dispensed), d.state.discharged)
            << QString::fromUtf8(Products[size_t(i)]) << "\n";
    }
}

void printCpuAndLine(const Figures& f, QTextStream& out)
{
    const double console = f.processCpuMs - f.simCpuMs;
    out << QString::asprintf("Wall time, \"Да\" to \"Задание выполнено\" shown: %.1f ms\n", f.wallMs);
    out << "CPU time over it (user + sys):\n";
    out << QString::asprintf("  process                          %8.1f ms  %5.2f %% of wall\n", f.processCpuMs,
                             100.0 * f.processCpuMs / f.wallMs);
    out << QString::asprintf("  simulator thread                 %8.1f ms  (sampled at each command it served)\n",
                             f.simCpuMs);
    out << QString::asprintf("  console (process - simulator)    %8.1f ms  %5.2f %% of wall\n", console,
                             100.0 * console / f.wallMs);
    out << QString::asprintf("    GUI thread                     %8.1f ms\n", f.guiCpuMs);
    out << QString::asprintf("    link worker and Qt's threads   %8.1f ms\n", console - f.guiCpuMs);

    out << QString::asprintf("Line: %d exchanges (commands heard and answered; %d logged)\n", f.exchanges, f.logged);
    std::vector<int> bauds { f.portBaud };
    for (int baud : OtherBauds) {
        if (baud != f.portBaud)
            bauds.push_back(baud);
    }
    for (int baud : bauds) {
        out << QString::asprintf("  at %6d baud%s %6.2f ms each, %7.1f ms busy, %5.2f %% of the line's capacity\n",
                                 baud, baud == f.portBaud ? " (port):" : ":       ", wireMs(baud),
                                 f.exchanges * wireMs(baud), 100.0 * f.lineShare(baud));
    }
    const double pty = median(f.backToBackMs);
    out << QString::asprintf("  on the pseudo-terminal: %.3f ms per back-to-back exchange (median of %zu), "
                             "%.1f ms for all\n",
                             pty, f.backToBackMs.size(), pty * f.exchanges);
}

// What a real port would change, and what the fills take.
void printLineAndFills(const Figures& f, QTextStream& out)
{
    const double port = wireMs(f.portBaud);
    const double slow = wireMs(9600);
    const double pty = median(f.backToBackMs);
    const int busiest = f.busiestTickExchanges;
    const int waited = std::max(0, f.armingExchanges - 1);
    out << QString::asprintf("  on a real line (%.2f ms per exchange at %d, %.2f ms at 9600):\n", port, f.portBaud, slow);
    out << QString::asprintf("    busiest gap between two polls: %d exchanges = %.1f ms at %d, %.1f ms at 9600, "
                             "of the %d ms\n",
                             busiest, busiest * port, f.portBaud, busiest * slow, PollMs);
    out << QString::asprintf("    start work grows by about %d waited arming exchanges x (wire - %.2f ms) = %.1f ms "
                             "at %d, %.1f ms at 9600; the tail by one exchange\n",
                             waited, pty, waited * (port - pty), f.portBaud, waited * (slow - pty));

    const SimDoser::Config fast = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
    double weight = 0;
    quint32 fills = 0;
    quint32 discharges = 0;
    for (const Doser& d : f.dosers) {
        weight += d.state.discharged;
        fills += d.state.doseCount;
        discharges += d.state.dischargeCount;
    }
    out << QString::asprintf("  fills: %.1f units / %.0f units/s = %.1f ms in %u fills; %u discharges x %d ms = %d ms\n",
                             weight, fast.fillRate, 1e3 * weight / fast.fillRate, fills, discharges, fast.dischargeMs,
                             int(discharges) * fast.dischargeMs);
    out << QString::asprintf("    a fill (at most %.0f units, %.1f ms) is done long before its doser's next poll, "
                             "%d ms or more later\n",
                             fast.npd, 1e3 * fast.npd / fast.fillRate, PollMs);
}

void printSplit(const Figures& f, QTextStream& out)
{
    const auto share = [&f](double ms) { return 100.0 * ms / f.wallMs; };
    const double pollBound = double(f.ticks) * PollMs;
    out << "Where the wall time goes (each command timed where the simulator hears it):\n";
    if (f.intervalsMs.empty()) {
        out << "  no counter poll was heard\n";
        return;
    }
    out << QString::asprintf("  poll-bound: %d ticks x %d ms                %8.1f ms  %6.2f %%"
                             "   (sum of 2 x doses + 1 = %d; polls beyond it: %d)\n",
                             f.ticks, PollMs, pollBound, share(pollBound), f.neededTicks, f.ticks - f.neededTicks);
    out << QString::asprintf("  start work: \"Да\" to last arming command   %8.1f ms  %6.2f %%"
                             "   (%d arming exchanges; the first heard %.1f ms after \"Да\", when the batch row "
                             "and the first task row were written)\n",
                             f.startWorkMs, share(f.startWorkMs), f.armingExchanges, f.firstCommandMs);
    const auto [shortest, longest] = std::minmax_element(f.intervalsMs.begin(), f.intervalsMs.end());
    out << QString::asprintf("  timer lateness over %3zu intervals         %8.1f ms  %6.2f %%"
                             "   (interval min %.1f, median %.1f, mean %.1f, max %.1f ms)\n",
                             f.intervalsMs.size(), f.latenessMs, share(f.latenessMs), *shortest,
                             median(f.intervalsMs), PollMs + f.latenessMs / double(f.intervalsMs.size()), *longest);
    out << QString::asprintf("  tail: last poll to the message            %8.1f ms  %6.2f %%"
                             "   (its reply, the closing rows; %d exchanges after it)\n",
                             f.tailMs, share(f.tailMs), f.tailExchanges);
    out << QString::asprintf("  beyond the design's timers                %8.1f ms  %6.2f %%\n", f.beyondMs(),
                             share(f.beyondMs()));

    printLineAndFills(f, out);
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

bool runBatch(const QElapsedTimer& clock, Figures& figures, QTextStream& out)
{
    ConsoleLine line(clock);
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
    BatchWatcher watcher(line, clock);
    ModalClicker::clickLater(QStringLiteral("Да"));
    start->click();
    watcher.waitForEnd(BatchTimeoutMs);

    if (!watcher.otherMessages().isEmpty())
        out << "message during the batch: \"" << watcher.otherMessages().join("\", \"") << "\"\n";
    if (!watcher.started() || !watcher.shownDone()) {
        out << (watcher.started() ? "the batch did not end within the time allowed" : "the batch did not start")
            << "; panels:";
        for (int number = 1; number <= Dosers; ++number)
            out << " " << number << " \"" << line.state(number) << "\" " << line.dispensed(number);
        out << "\n";
        return false;
    }
    figures = measureBatch(line, watcher);
    EventWait::until([&] { return watcher.closed() && start->isEnabled(); }, 5000);
    if (!start->isEnabled())
        out << "(after \"Ok\" the start button stayed disabled)\n";
    return true;
}

void printRun(int run, const Figures& f, QTextStream& out)
{
    out << "\nRun " << run << "\n";
    printDosers(f, out);
    printCpuAndLine(f, out);
    printSplit(f, out);
}

void printSummary(const std::vector<Figures>& runs, QTextStream& out)
{
    const auto row = [&](const char* name, const std::function<double(const Figures&)>& value) {
        std::vector<double> v;
        for (const Figures& f : runs)
            v.push_back(value(f));
        std::sort(v.begin(), v.end());
        out << QString::asprintf("  %-34s %9.1f %9.1f %9.1f\n", name, v.front(), median(v), v.back());
    };
    out << "\n" << QString::asprintf("  %-34s %9s %9s %9s\n", qPrintable(QStringLiteral("over %1 runs").arg(runs.size())),
                                    "min", "median", "max");
    row("wall time, ms", [](const Figures& f) { return f.wallMs; });
    row("beyond the timers, ms", [](const Figures& f) { return f.beyondMs(); });
    row("poll ticks", [](const Figures& f) { return f.ticks; });
    row("exchanges", [](const Figures& f) { return f.exchanges; });
    row("process CPU, ms", [](const Figures& f) { return f.processCpuMs; });
    row("console CPU (less simulator), ms", [](const Figures& f) { return f.processCpuMs - f.simCpuMs; });
    row("GUI thread CPU, ms", [](const Figures& f) { return f.guiCpuMs; });
    row("line share at the port's speed, %", [](const Figures& f) { return 100.0 * f.lineShare(f.portBaud); });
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

    out << "One batch on five simulated dosers (fast profile), tasks";
    for (const char* task : Tasks)
        out << " " << task;
    out << ", capacity " << SimDoser::Config::forProfile(SimDoser::Profile::Fast).npd << "; platform "
        << QGuiApplication::platformName() << "; " << runs << (runs == 1 ? " run\n" : " runs\n");
    out.flush();

    QElapsedTimer clock;
    clock.start();
    std::vector<Figures> results;
    for (int run = 1; run <= runs; ++run) {
        const QString dir = workDir.filePath(QStringLiteral("run%1").arg(run));
        if (!QDir().mkpath(dir) || !QDir::setCurrent(dir)) {
            out << "no working directory " << dir << "\n";
            return 1;
        }
        Figures figures;
        if (!runBatch(clock, figures, out)) {
            out.flush();
            return 1;
        }
        printRun(run, figures, out);
        out.flush();
        results.push_back(figures);
    }
    if (runs > 1)
        printSummary(results, out);
    QDir::setCurrent(QDir::tempPath());
    out.flush();
    return 0;
}
