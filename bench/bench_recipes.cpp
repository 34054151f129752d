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
// Mode hostile (build/bench/bench_recipes hostile 2>/dev/null): programs/
// holds, beside 20 good recipes, three files of each kind a stick or an e-mail
// may bring (two of the largest): a trigger on receiptdescription, a generated
// column computing zeroblob(1000000000), a million frame rows (tens of MB),
// 20,000 frame rows under 1 MB, an endless recursive view named
// devicesettings, a hot journal beside a good recipe, a write-ahead-log
// header, a virtual (fts4) receiptdescription, text that is no database, an
// empty file, and a description of 900 kB (too long: refused). Through the manager and the main
// window, for every entry: select (setCurrentRow() to its description or
// refusal shown, checked) and load (doReceiptLoad() to the manager's result,
// loaded or not, checked). Prints median and max per kind and overall, the
// peak memory (ru_maxrss) at the end, whether every selection and load
// returned within a second and memory stayed under 100 MB, and whether any
// file in programs/ (journal included) changed.
//
// The window's trace goes to stderr. Runs offscreen unless QT_QPA_PLATFORM says
// otherwise.

#include "app/consolelook.h"
#include "app/m42_orvane.h"
#include "bench/eventwait.h"
#include "db/dbconnection.h"
#include "device/m42datapacket.h"
#include "device/m42protocol.h"
#include "input/texteditembedded.h"
#include "recipes/receiptbutton.h"
#include "recipes/receiptdialog.h"
#include "recipes/receiptfile.h"
#include "recipes/receiptstatements.h"
#include "recipes/receiptstore.h"
#include "sim/dosersimulator.h"
#include "tests/support/foreignfiles.h"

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
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>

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
        description = manager ? manager->findChild<TextEditEmbedded*>() : nullptr;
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
    TextEditEmbedded* description = nullptr;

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

// --- the hostile store ---

constexpr int GoodInHostileStore = 20;
constexpr int CopiesOfEachKind = 3;
constexpr int CopiesOfLargest = 2;
constexpr int MillionFrames = 1000000;
constexpr int ManyFramesUnderOneMb = 20000;
constexpr int LongDescriptionBytes = 900 * 1000;
constexpr double HostileLimitMs = 1000.0;
constexpr double MemoryLimitMb = 100.0;
constexpr int BetweenEntriesMs = 20;
const QString GoodKind = QStringLiteral("good recipe");

// Doser 3's plus tolerance as SQL values.
QString frameValues()
{
    QStringList bytes;
    for (const quint8 byte : toleranceFrame(SetPlusTolerance, 0.5))
        bytes << QString::number(byte);
    return bytes.join(QStringLiteral(", "));
}

QString framesInserted(int rows)
{
    return QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %1) "
                          "INSERT INTO devicesettings SELECT %2 FROM n;")
        .arg(rows)
        .arg(frameValues());
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString longDescription()
{
    const QString sentence = QStringLiteral("Описание рецепта, которое никто не станет читать до конца. ");
    QString text;
    while (text.toUtf8().size() < LongDescriptionBytes)
        text += sentence.repeated(1000);
    return text;
}

// One kind of file in the store and what the console must make of it. A
// good recipe is written first, unless the kind starts from nothing; spoil
// then makes the kind of it and returns the description it should show (a
// null text for the good recipe's own).
struct HostileKind
{
    QString name;
    QString key;
    int copies;
    bool fromGoodRecipe;
    bool refused; // shown as refused in place of the description
    bool loads;   // the load ends with the manager's "loaded"
    std::function<bool(const QString& path, QString& shown)> spoil;
};

std::function<bool(const QString&, QString&)> foreignChange(const QString& sql)
{
    return [sql](const QString& path, QString&) { return foreignExec(path, sql); };
}

std::function<bool(const QString&, QString&)> bytesOnly(const QByteArray& bytes, const QString& description)
{
    return [bytes, description](const QString& path, QString& shown) {
        shown = description;
        return writeBytes(path, bytes);
    };
}

std::vector<HostileKind> hostileKinds()
{
    const QString endlessView
        = QStringLiteral("DROP TABLE devicesettings; CREATE VIEW devicesettings AS WITH RECURSIVE "
                         "n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT %1 FROM n;")
              .arg(frameValues());
    const auto hotJournal = [](const QString& path, QString&) {
        return placeHotJournal(path, QStringLiteral("UPDATE workweight SET weight = '950.0'"),
                               QStringLiteral("UPDATE workweight SET weight = '1.0'"));
    };
    const auto longText = [](const QString& path, QString& shown) {
        shown = longDescription();
        DbConnection db(path);
        return db.exec(QStringLiteral("UPDATE receiptdescription SET description = ?1"), { shown }) == 0;
    };
    return {
        { GoodKind, QStringLiteral("good"), 0, true, false, true, nullptr },
        { QStringLiteral("trigger on receiptdescription"), QStringLiteral("trigger"), CopiesOfEachKind, true, true,
          false,
          foreignChange(QStringLiteral("CREATE TRIGGER spoiled AFTER UPDATE ON receiptdescription BEGIN "
                                       "UPDATE workweight SET weight = '950.0'; END;")) },
        { QStringLiteral("generated zeroblob(1000000000)"), QStringLiteral("generated"), CopiesOfEachKind, true, true,
          false,
          foreignChange(QStringLiteral("DROP TABLE receiptdescription; CREATE TABLE receiptdescription(description "
                                       "TEXT, big BLOB GENERATED ALWAYS AS (zeroblob(1000000000)) VIRTUAL); "
                                       "INSERT INTO receiptdescription(description) VALUES ('x');")) },
        { QStringLiteral("a million frame rows"), QStringLiteral("million"), CopiesOfLargest, true, true, false,
          foreignChange(framesInserted(MillionFrames)) },
        { QStringLiteral("20,000 frame rows, under 1 MB"), QStringLiteral("frames"), CopiesOfEachKind, true, true,
          false, foreignChange(framesInserted(ManyFramesUnderOneMb)) },
        { QStringLiteral("endless view devicesettings"), QStringLiteral("view"), CopiesOfEachKind, true, true, false,
          foreignChange(endlessView) },
        { QStringLiteral("hot journal beside"), QStringLiteral("journal"), CopiesOfEachKind, true, false, true,
          hotJournal },
        { QStringLiteral("write-ahead-log header"), QStringLiteral("wal"), CopiesOfEachKind, true, true, false,
          foreignChange(QStringLiteral("PRAGMA journal_mode=WAL;")) },
        { QStringLiteral("virtual table (fts4)"), QStringLiteral("virtual"), CopiesOfEachKind, true, true, false,
          foreignChange(QStringLiteral("DROP TABLE receiptdescription; CREATE VIRTUAL TABLE receiptdescription "
                                       "USING fts4(description); INSERT INTO receiptdescription VALUES ('fts');")) },
        { QStringLiteral("text, no database"), QStringLiteral("text"), CopiesOfEachKind, false, true, false,
          bytesOnly(QByteArrayLiteral("Рецепт: мука 12 кг, соль 1 кг.\n"), QString()) },
        { QStringLiteral("empty file"), QStringLiteral("empty"), CopiesOfEachKind, false, false, false,
          bytesOnly(QByteArray(), ReceiptStore::descriptionPlaceholder()) },
        { QStringLiteral("description of 900 kB"), QStringLiteral("long"), CopiesOfEachKind, true, true, false,
          longText },
    };
}

struct Entry
{
    QString name;
    QString kind;
    QString shown; // the description, or the refusal, the manager must show
    bool refused = false;
    bool loads = false;
};

// A good recipe of the hostile store: ten frames, so that a load sends them all.
Recipe goodRecipe(int index)
{
    const int tenFrames = 4; // recipeFor() gives 2 + 2 * (index % 5) frames
    return recipeFor(index * 5 + tenFrames);
}

bool writeHostileStore(std::vector<Entry>& entries, QTextStream& out)
{
    const std::vector<HostileKind> kinds = hostileKinds();
    int good = 0;
    for (int i = 0; i < GoodInHostileStore; ++i, ++good) {
        const Recipe recipe = goodRecipe(good);
        if (!writeRecipe(ReceiptStore::receiptPath(recipe.name), recipe, good)) {
            out << "could not write recipe \"" << recipe.name << "\"\n";
            return false;
        }
        entries.push_back({ recipe.name, GoodKind, recipe.description, false, true });
    }
    for (const HostileKind& kind : kinds) {
        for (int copy = 1; copy <= kind.copies; ++copy, ++good) {
            const QString name = QStringLiteral("x %1 %2").arg(kind.key).arg(copy);
            const QString path = ReceiptStore::receiptPath(name);
            const Recipe recipe = goodRecipe(good);
            QString shown = recipe.description;
            if ((kind.fromGoodRecipe && !writeRecipe(path, recipe, good)) || !kind.spoil(path, shown)) {
                out << "could not write the " << kind.name << " \"" << name << "\"\n";
                return false;
            }
            if (kind.refused)
                shown = ReceiptFile::read(path).refusalMessage();
            entries.push_back({ name, kind.name, shown, kind.refused, kind.loads });
        }
    }
    return true;
}

// Every file of programs/ (journals included) with its hash.
QMap<QString, QByteArray> storeFingerprints()
{
    QMap<QString, QByteArray> files;
    const QDir store(receiptsStorePath);
    for (const QString& name : store.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.insert(name, fingerprint(store.filePath(name)));
    return files;
}

double peakMemoryMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

struct KindFigures
{
    Series select;
    Series selectOnScreen;
    Series load;
};

int rowOf(const QListWidget* list, const QString& name)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->text().chopped(1) == name)
            return row;
    }
    return -1;
}

// Selects the entry in a freshly opened manager: the time to its description
// (or refusal) set, and to its first paint.
bool timeHostileSelection(ConsoleLine& line, const QElapsedTimer& clock, const Entry& entry, KindFigures& f,
                          QTextStream& out)
{
    if (!line.invoke("receiptDialogOpened")) {
        out << "the manager could not be opened\n";
        return false;
    }
    const int row = rowOf(line.list, entry.name);
    if (row < 0) {
        out << "\"" << entry.name << "\" is not listed\n";
        return false;
    }
    line.list->setCurrentRow(-1);
    EventWait::runFor(BetweenEntriesMs);
    PaintWatch watch(line.description->viewport(), clock);
    watch.arm();
    const qint64 start = clock.nsecsElapsed();
    line.list->setCurrentRow(row);
    f.select.add(msSince(clock, start));
    if (!EventWait::until([&] { return watch.painted(); }, PaintTimeoutMs)) {
        out << "the description of \"" << entry.name << "\" was not painted within " << PaintTimeoutMs << " ms\n";
        return false;
    }
    f.selectOnScreen.add(double(watch.ns() - start) / 1e6);
    if (line.description->toPlainText() != entry.shown || line.description->isLocked() != entry.refused) {
        out << "selecting \"" << entry.name << "\" (" << entry.kind << ") showed \""
            << line.description->toPlainText().left(120) << "\"\n";
        return false;
    }
    return true;
}

// Loads the selected entry: the time to the manager's result.
bool timeHostileLoad(ConsoleLine& line, const QElapsedTimer& clock, const Entry& entry, KindFigures& f,
                     QTextStream& out)
{
    bool loaded = false;
    const QMetaObject::Connection watch
        = QObject::connect(line.manager, &ReceiptDialog::receiptLoaded, [&loaded] { loaded = true; });
    const qint64 start = clock.nsecsElapsed();
    const bool called = line.load(ReceiptStore::receiptPath(entry.name));
    f.load.add(msSince(clock, start));
    QObject::disconnect(watch);
    if (!called || line.manager->isVisible() || loaded != entry.loads) {
        out << "loading \"" << entry.name << "\" (" << entry.kind << ") ended "
            << (line.manager->isVisible() ? "without the manager's result" : loaded ? "loaded" : "not loaded") << "\n";
        return false;
    }
    EventWait::runFor(loaded ? SettleMs : BetweenEntriesMs);
    return true;
}

void printHostileRow(QTextStream& out, const QString& kind, int files, const KindFigures& f)
{
    out << QString::asprintf("%-32s %5d %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", qPrintable(kind), files,
                             f.select.median(), f.select.max(), f.selectOnScreen.median(), f.selectOnScreen.max(),
                             f.load.median(), f.load.max());
}

int runHostile(QTextStream& out)
{
    storeInWorkingDir = true;
    ReceiptStore::createStoreDir();
    QElapsedTimer clock;
    clock.start();
    std::vector<Entry> entries;
    if (!writeHostileStore(entries, out))
        return 1;
    const double generationMs = msSince(clock, 0);
    const QMap<QString, QByteArray> before = storeFingerprints();
    qint64 bytes = 0;
    for (const QFileInfo& file : QDir(receiptsStorePath).entryInfoList(QDir::Files | QDir::Hidden))
        bytes += file.size();
    out << "Hostile store: " << entries.size() << " entries in programs/, " << before.size() << " files, "
        << bytes / (1024 * 1024) << " MiB; written in " << QString::number(generationMs / 1000.0, 'f', 1)
        << " s (not timed below); peak memory so far "
        << QString::number(peakMemoryMb(), 'f', 1) << " MB; platform " << QGuiApplication::platformName() << "\n";
    out.flush();

    QMap<QString, KindFigures> figures;
    KindFigures overall;
    {
        ConsoleLine line;
        if (!line.problem().isEmpty()) {
            out << line.problem() << "\n";
            return 1;
        }
        EventWait::runFor(SettleMs);
        for (const Entry& entry : entries) {
            KindFigures once;
            if (!timeHostileSelection(line, clock, entry, once, out) || !timeHostileLoad(line, clock, entry, once, out))
                return 1;
            for (KindFigures* f : { &figures[entry.kind], &overall }) {
                f->select.add(once.select.first());
                f->selectOnScreen.add(once.selectOnScreen.first());
                f->load.add(once.load.first());
            }
        }
    }

    out << QString::asprintf("\n%-32s %5s %9s %9s %9s %9s %9s %9s\n", "ms", "files", "select", "max",
                             "on screen", "max", "load", "max");
    out << QString::asprintf("%-32s %5s %9s %9s %9s %9s %9s %9s\n", "", "", "median", "", "median", "", "median", "");
    for (const HostileKind& kind : hostileKinds())
        printHostileRow(out, kind.name, figures.value(kind.name).select.count(), figures.value(kind.name));
    printHostileRow(out, QStringLiteral("all"), overall.select.count(), overall);

    const double peakMb = peakMemoryMb();
    const bool inTime = overall.select.max() < HostileLimitMs && overall.load.max() < HostileLimitMs;
    out << QString::asprintf("\nPeak memory (ru_maxrss): %.1f MB\n", peakMb);
    out << QString::asprintf("Every selection and load within %.0f ms: %s (select max %.2f ms, on screen max %.2f "
                             "ms, load max %.2f ms)\n",
                             HostileLimitMs, inTime ? "yes" : "NO", overall.select.max(), overall.selectOnScreen.max(),
                             overall.load.max());
    out << QString::asprintf("Memory under %.0f MB: %s\n", MemoryLimitMb, peakMb < MemoryLimitMb ? "yes" : "NO");

    const QMap<QString, QByteArray> after = storeFingerprints();
    QStringList changed;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (after.value(it.key()) != it.value())
            changed << it.key();
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key()))
            changed << it.key() + QStringLiteral(" (new)");
    }
    out << "Files in programs/ unchanged by selecting and loading: "
        << (changed.isEmpty() ? QStringLiteral("yes, all %1").arg(before.size())
                              : QStringLiteral("NO: ") + changed.join(QStringLiteral(", ")))
        << "\n";
    out.flush();
    return changed.isEmpty() && inTime && peakMb < MemoryLimitMb ? 0 : 2;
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
    if (args.value(1) == QLatin1String("hostile")) {
        const int result = runHostile(out);
        QDir::setCurrent(QDir::tempPath());
        return result;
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
