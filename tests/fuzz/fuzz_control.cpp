// The simulator's control language on arbitrary lines.
//
// The first byte picks a line of dosers: the default five, or three of odd
// addresses and number formats. The rest is split into lines at '\n' and read
// as UTF-8, as ControlChannel does, and each line goes to
// ControlInterpreter::execute. Every answer is one line that starts with "ok"
// or "error:", and only a blank line gets none.
#include "sim/controlinterpreter.h"
#include "sim/dosersimulator.h"

#include <QByteArray>
#include <QCoreApplication>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Line
{
    std::unique_ptr<DoserSimulator> simulator;
    std::unique_ptr<ControlInterpreter> interpreter;
};

std::array<Line, 2> lines;

DoserSimulator::Options oddLine()
{
    DoserSimulator::Options options;
    options.profile = SimDoser::Profile::Real;
    options.exact = true;
    options.addresses = { 1, 64, 127 };
    SimDoser::Config grams = SimDoser::Config::forProfile(SimDoser::Profile::Real);
    grams.decimals = 0;
    grams.unit = 0;
    grams.npd = 5000.0;
    SimDoser::Config tonnes = SimDoser::Config::forProfile(SimDoser::Profile::Real);
    tonnes.decimals = 3;
    tonnes.unit = 2;
    options.configs.insert(64, grams);
    options.configs.insert(127, tonnes);
    return options;
}

// Leaves every doser as a fresh simulator has it, as far as the language reaches.
void reset(Line& line)
{
    for (const int address : line.simulator->addresses()) {
        line.simulator->answerNormally(address);
        line.simulator->clearAlarm(address);
        line.simulator->preloadHopper(address, 0.0);
    }
}

void check(const QString& line, const QString& answer)
{
    const bool blank = line.simplified().isEmpty();
    if (blank != answer.isEmpty())
        std::abort();
    if (blank)
        return;
    if (!answer.startsWith(QLatin1String("ok")) && !answer.startsWith(QLatin1String("error:")))
        std::abort();
    if (answer.contains(QLatin1Char('\n')) || answer.contains(QLatin1Char('\r')))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    lines[0].simulator = std::make_unique<DoserSimulator>();
    lines[1].simulator = std::make_unique<DoserSimulator>(oddLine());
    for (Line& line : lines) {
        if (!line.simulator->isValid())
            std::abort();
        line.interpreter = std::make_unique<ControlInterpreter>(*line.simulator);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Line& line = lines[data[0] & 1];
    reset(line);
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (const QByteArray& bytes : text.split('\n')) {
        const QString command = QString::fromUtf8(bytes);
        check(command, line.interpreter->execute(command));
    }
    return 0;
}
