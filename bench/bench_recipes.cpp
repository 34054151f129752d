// Recipe benchmark: the recipe manager on a store of 1,000 recipe files, with the
// main window on a line of simulated dosers (fast profile).
//
// The store is written first and timed apart: programs/ in a temporary working
// directory, 1,000 recipes with distinct Cyrillic and Latin names, each holding
// 2 to 10 tolerance frames for doser 3 (plus and minus in turn), a weight row for
// doser 3 and a description naming the recipe. Then, as the operator meets them:
//
//   list      receiptDialogOpened(): timers stopped, store set, manager shown,
//             its list filled and the first entry's description read
//   on screen the same call up to the list's first paint
//   fill      showReceiptDialog() with the store already set: the list alone
//   listing   the store's directory listing alone (ReceiptStore::receiptNames)
//   select    setCurrentRow() on the manager's list until its description shows
//             (checked against the one written)
//   load      doReceiptLoad() of a 10-frame recipe: frames handed to the link,
//             panels reset and doser 3 switched on
//   heard     the same load up to the moment doser 3 has heard every frame
//
// Each is printed with its median, max and first run; the target is every list
// call under 100 ms.
//
//   cmake -S . -B build && cmake --build build -j2 --target bench_recipes
//   build/bench/bench_recipes [list runs, default 10] 2>/dev/null
//
// The window's trace goes to stderr. Runs offscreen unless QT_QPA_PLATFORM says
// otherwise.

#include "app/consolelook.h"
#include "app/m42_orvane.h"
#include "bench/eventwait.h"
#include "db/dbconnection.h"
#include "device/m42datapacket.h"
#include "device/m42protocol.h"
#include "recipes/receiptbutton.h"
#include "recipes/receiptdialog.h"
#include "recipes/receiptstatements.h"
#include "recipes/receiptstore.h"
#include "sim/dosersimulator.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace {

using M42Protocol::SetMinusTolerance;
using M42Protocol::SetPlusTolerance;

constexpr int StoreSize = 1000;
constexpr int SelectRuns = 20;
constexpr int LoadRuns = 10;
constexpr int Doser = 3;
constexpr int MaxFrames = 10;
constexpr double TargetMs = 100.0;
constexpr quint8 Decimals = 1;

constexpr int PaintTimeoutMs = 3000;
constexpr int HeardTimeoutMs = 5000;
constexpr int SettleMs = 500; // past the switched-on doser's connection test

using Frame = std::array<quint8, M42DataPacket::Size>;

const std::array<const char*, 8> CyrillicWords = { "Хлеб", "Смесь", "Тесто", "Батон",
                                                   "Сдоба", "Рожь", "Пшеница", "Кекс" };
const std::array<const char*, 8> LatinWords = { "Mix", "Dough", "Bread", "Rye", "Wheat", "Bun", "Blend", "Cake" };
const std::array<const char*, 4> Products = { "Мука", "Соль", "Сахар", "Крахмал" };

double msSince(const QElapsedTimer& clock, qint64 startNs)
{
    return double(clock.nsecsElapsed() - startNs) / 1e6;
}

// One figure over its runs.
class Series
{
public:
    void add(double ms) { values.push_back(ms); }
    int count() const { return int(values.size()); }
    double first() const { return values.empty() ? 0.0 : values.front(); }
    double max() const { return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()); }
    double median() const
    {
        if (values.empty())
            return 0.0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const size_t mid = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
    }

private:
    std::vector<double> values;
};

// --- the store ---

struct Recipe
{
    QString name;
    QString description;
    int frames = 0;
};

Frame toleranceFrame(quint8 code, double value)
{
    M42DataPacket packet;
    packet.deviceId = Doser;
    packet.code = code;
    packet.setValue(value, Decimals);
    Frame frame {};
    packet.toWire(frame.data());
    return frame;
}

// The frames must be what the console itself writes for doser 3, or the load
// would skip them and time nothing.
bool framesAsTheConsoleWrites()
{
    const Frame plusHalf = { 131, 0, 11, 0, 0, 0, 5, 0, 0, 1, 0, 55 };
    const Frame minusThreeTenths = { 131, 0, 13, 0, 0, 0, 3, 0, 0, 1, 0, 18 };
    return toleranceFrame(SetPlusTolerance, 0.5) == plusHalf
           && toleranceFrame(SetMinusTolerance, 0.3) == minusThreeTenths;
}

Recipe recipeFor(int index)
{
    const bool cyrillic = index % 2 == 0;
    const int a = (index / 2) % 8;
    const int b = (index / 16 + a + 3) % 8;
    const auto& words = cyrillic ? CyrillicWords : LatinWords;
    Recipe recipe;
    recipe.name = QStringLiteral("%1 %2 %3")
                      .arg(QString::fromUtf8(words[size_t(a)]), QString::fromUtf8(words[size_t(b)]).toLower())
                      .arg(index + 1, 4, 10, QLatin1Char('0'));
    recipe.frames = 2 + 2 * (index % 5);
    recipe.description = QStringLiteral("Рецепт «%1»: дозатор %2, %3 кадров допусков.\nПродукт %4, партия %5 кг.")
                             .arg(recipe.name)
                             .arg(Doser)
                             .arg(recipe.frames)
                             .arg(QString::fromUtf8(Products[size_t(index % 4)]))
                             .arg(10 + index % 90);
    return recipe;
}

// One recipe file, in one transaction so that generating the store stays short.
bool writeRecipe(const QString& path, const Recipe& recipe, int index)
{
    DbConnection db(path);
    if (!db.isOpen())
        return false;
    const auto run = [&db](const char* sql, const QList<DbValue>& values = {}) {
        return db.exec(QString::fromUtf8(sql), values) == 0;
    };
    bool ok = run("BEGIN;") && run(ReceiptStatements::createDeviceSettings);
    for (int i = 0; ok && i < recipe.frames; ++i) {
        const bool plus = i % 2 == 0;
        const double value = 0.1 * double(1 + (index + i) % 20);
        QList<DbValue> bytes;
        for (const quint8 byte : toleranceFrame(plus ? SetPlusTolerance : SetMinusTolerance, value))
            bytes << DbValue(byte);
        ok = run(ReceiptStatements::insertDeviceSettings, bytes);
    }
    const QString weight = QStringLiteral("%1.0").arg(10 + index % 90);
    return ok && run(ReceiptStatements::createWorkWeight)
        && run(ReceiptStatements::insertWorkWeight,
               { QString::number(Doser), weight, QString::fromUtf8(Products[size_t(index % 4)]) })
        && run(ReceiptStatements::createReceiptDescription)
        && run(ReceiptStatements::insertReceiptDescription, { recipe.description }) && run("COMMIT;");
}

qint64 storeBytes(const QString& dir)
{
    qint64 total = 0;
    QDirIterator it(dir, { QStringLiteral("*.db") }, QDir::Files);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// --- the window ---

// Time of the first paint of a widget after arm().
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget* widget, const QElapsedTimer& clock)
        : clock(clock)
    {
        widget->installEventFilter(this);
    }

    void arm() { paintedNs = -1; }
    bool painted() const { return paintedNs >= 0; }
    qint64 ns() const { return paintedNs; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && paintedNs < 0)
            paintedNs = clock.nsecsElapsed();
        return false;
    }

private:
    const QElapsedTimer& clock;
    qint64 paintedNs = -1;
};

// The main window on a simulated line, its recipe manager reached through the
// widget tree.
class ConsoleLine
{
public:
    ConsoleLine()
        : previousPorts(qgetenv("M42_PORTS"))
        , sim(std::make_unique<DoserSimulator>())
    {
        if (!sim->isValid())
            return;
        qputenv("M42_PORTS", sim->slavePath().toLocal8Bit());
        window = std::make_unique<M42_Orvane>();
        window->setVisible(true);
        button = window->findChild<ReceiptButton*>(QStringLiteral("receiptButton"));
        manager = button ? button->receiptDialog() : nullptr;
        list = manager ? manager->findChild<QListWidget*>() : nullptr;
        description = manager ? manager->findChild<QTextEdit*>() : nullptr;
    }

    ~ConsoleLine()
    {
        window.reset();
        sim->stop();
        qputenv("M42_PORTS", previousPorts);
    }

    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    QString problem() const
    {
        if (!sim->isValid())
            return QStringLiteral("simulator: ") + sim->errorString();
        if (!list || !description)
            return QStringLiteral("no recipe manager with a list and a description field");
        return QString();
    }

    bool invoke(const char* slot) { return QMetaObject::invokeMethod(window.get(), slot); }
    bool load(const QString& path)
    {
        return QMetaObject::invokeMethod(window.get(), "doReceiptLoad", Q_ARG(QString, path));
    }
    void closeManager()
    {
        manager->closeButton()->click();
        EventWait::runFor(50);
    }

    int toleranceFramesHeard() const
    {
        return sim->commandCount(Doser, SetPlusTolerance) + sim->commandCount(Doser, SetMinusTolerance);
    }
    bool doserSwitchedOn() const
    {
        const auto* panel = window->findChild<QGroupBox*>(QStringLiteral("containerM42_%1%1").arg(Doser));
        return panel && panel->isChecked();
    }

    ReceiptButton* button = nullptr;
    ReceiptDialog* manager = nullptr;
    QListWidget* list = nullptr;
    QTextEdit* description = nullptr;

private:
    QByteArray previousPorts;
    std::unique_ptr<DoserSimulator> sim;
    std::unique_ptr<M42_Orvane> window;
};

struct Figures
{
    Series list;
    Series listOnScreen;
    Series fill;
    Series fillOnScreen;
    Series listing;
    Series select;
    Series load;
    Series heard;
};

// Opens the manager runs times with open(), which must leave the whole store listed.
bool timeOpening(ConsoleLine& line, const QElapsedTimer& clock, int runs, const std::function<bool()>& open,
                 Series& call, Series& onScreen, QTextStream& out)
{
    PaintWatch watch(line.list->viewport(), clock);
    for (int run = 0; run < runs; ++run) {
        watch.arm();
        const qint64 start = clock.nsecsElapsed();
        if (!open()) {
            out << "the manager could not be opened\n";
            return false;
        }
        call.add(msSince(clock, start));
        if (!EventWait::until([&] { return watch.painted(); }, PaintTimeoutMs)) {
            out << "the manager's list was not painted within " << PaintTimeoutMs << " ms\n";
            return false;
        }
        onScreen.add(double(watch.ns() - start) / 1e6);
        if (!line.manager->isVisible() || line.list->count() != StoreSize) {
            out << "the manager lists " << line.list->count() << " recipes, not " << StoreSize << "\n";
            return false;
        }
        line.closeManager();
    }
    return true;
}

bool timeSelection(ConsoleLine& line, const QElapsedTimer& clock, const QHash<QString, QString>& descriptions,
                   Series& select, QTextStream& out)
{
    if (!line.invoke("receiptDialogOpened") || line.list->count() != StoreSize) {
        out << "the manager could not be opened with the whole store\n";
        return false;
    }
    EventWait::runFor(100);
    for (int run = 0; run < SelectRuns; ++run) {
        // Spread over the whole list, never the row already current.
        const int row = (run * 397 + 500) % StoreSize;
        const QString name = line.list->item(row)->text().trimmed();
        const qint64 start = clock.nsecsElapsed();
        line.list->setCurrentRow(row);
        const bool shown = line.description->toPlainText() == descriptions.value(name);
        select.add(msSince(clock, start));
        if (!shown) {
            out << "selecting \"" << name << "\" did not show its description\n";
            return false;
        }
        EventWait::runFor(20);
    }
    line.closeManager();
    return true;
}

bool timeLoads(ConsoleLine& line, const QElapsedTimer& clock, const std::vector<Recipe>& store, Series& load,
               Series& heard, QTextStream& out)
{
    int run = 0;
    for (const Recipe& recipe : store) {
        if (run == LoadRuns)
            break;
        if (recipe.frames != MaxFrames)
            continue;
        ++run;
        const int before = line.toleranceFramesHeard();
        const qint64 start = clock.nsecsElapsed();
        if (!line.load(ReceiptStore::receiptPath(recipe.name))) {
            out << "doReceiptLoad could not be called\n";
            return false;
        }
        load.add(msSince(clock, start));
        if (!EventWait::until([&] { return line.toleranceFramesHeard() >= before + recipe.frames; }, HeardTimeoutMs)) {
            out << "doser " << Doser << " heard " << line.toleranceFramesHeard() - before << " of "
                << recipe.frames << " frames of \"" << recipe.name << "\"\n";
            return false;
        }
        heard.add(msSince(clock, start));
        if (!line.doserSwitchedOn()) {
            out << "loading \"" << recipe.name << "\" did not switch doser " << Doser << " on\n";
            return false;
        }
        EventWait::runFor(SettleMs);
    }
    return true;
}

void printRow(QTextStream& out, const char* what, const Series& s)
{
    out << QString::asprintf("%-44s %4d %9.2f %9.2f %9.2f\n", what, s.count(), s.median(), s.max(), s.first());
}

void printFigures(const Figures& f, QTextStream& out)
{
    out << QString::asprintf("\n%-44s %4s %9s %9s %9s\n", "ms", "runs", "median", "max", "first");
    printRow(out, "list: receiptDialogOpened()", f.list);
    printRow(out, "list on screen: to the list's first paint", f.listOnScreen);
    printRow(out, "fill: showReceiptDialog(), store set", f.fill);
    printRow(out, "fill on screen: to the list's first paint", f.fillOnScreen);
    printRow(out, "listing: ReceiptStore::receiptNames()", f.listing);
    printRow(out, "select: setCurrentRow() to description", f.select);
    printRow(out, "load: doReceiptLoad(), 10 frames", f.load);
    printRow(out, "load heard: to doser 3's last frame", f.heard);
    const bool met = f.list.max() < TargetMs;
    out << QString::asprintf("\nTarget: the manager lists %d recipes in under %.0f ms (every list call): %s "
                             "(max %.2f ms; on screen max %.2f ms)\n",
                             StoreSize, TargetMs, met ? "met" : "NOT met", f.list.max(), f.listOnScreen.max());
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
    const int listRuns = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 10;
    QTextStream out(stdout);

    if (!framesAsTheConsoleWrites()) {
        out << "the generated tolerance frames differ from the console's\n";
        return 1;
    }
    QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()) || !QDir().mkpath(QStringLiteral("programs"))) {
        out << "no temporary working directory\n";
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    std::vector<Recipe> store;
    QHash<QString, QString> descriptions;
    int frames = 0;
    for (int i = 0; i < StoreSize; ++i) {
        store.push_back(recipeFor(i));
        const Recipe& recipe = store.back();
        if (!writeRecipe(QStringLiteral("programs/") + recipe.name + QStringLiteral(".db"), recipe, i)) {
            out << "could not write recipe \"" << recipe.name << "\"\n";
            return 1;
        }
        descriptions.insert(recipe.name, recipe.description);
        frames += recipe.frames;
    }
    const double generationMs = msSince(clock, 0);
    out << "Store: " << StoreSize << " recipe files in programs/ (" << frames << " frames, 2 to " << MaxFrames
        << " per file, " << storeBytes(QStringLiteral("programs")) / 1024 << " KiB), platform "
        << QGuiApplication::platformName() << "\n";
    out << QString::asprintf("Generation: %.1f ms (%.2f ms per file), not part of the figures below\n",
                             generationMs, generationMs / StoreSize);
    out.flush();

    Figures f;
    {
        ConsoleLine line;
        if (!line.problem().isEmpty()) {
            out << line.problem() << "\n";
            return 1;
        }
        EventWait::runFor(SettleMs);
        if (!timeOpening(line, clock, listRuns, [&] { return line.invoke("receiptDialogOpened"); }, f.list,
                         f.listOnScreen, out))
            return 1;
        const auto fill = [&] {
            line.button->showReceiptDialog();
            return true;
        };
        if (!timeOpening(line, clock, listRuns, fill, f.fill, f.fillOnScreen, out))
            return 1;
        for (int run = 0; run < listRuns; ++run) {
            const qint64 start = clock.nsecsElapsed();
            const int listed = int(ReceiptStore::receiptNames().size());
            f.listing.add(msSince(clock, start));
            if (listed != StoreSize) {
                out << "the store lists " << listed << " recipes\n";
                return 1;
            }
        }
        if (!timeSelection(line, clock, descriptions, f.select, out))
            return 1;
        if (!timeLoads(line, clock, store, f.load, f.heard, out))
            return 1;
    }
    printFigures(f, out);
    QDir::setCurrent(QDir::tempPath());
    out.flush();
    return 0;
}
