/*
 * Reads single lines from standard input, with echo off when that is a terminal. secret() calls
 * line(), which calls readLine(), and there a HiddenTyping object covers just the read. The saved
 * terminal settings are shared by the whole process because the signal handler needs them too, so
 * only one such object may live at a time.
 */
#include "app/secretinput.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <optional>
#include <iostream>
#include <string>

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 4> Interrupting{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal as it was, for a signal that ends the program mid-typing.
termios typedBefore{};

// Puts the echo back, then raises the same signal again under its default action, so the parent
// process sees the program ended by that signal and not by a normal exit.
void restoreAndEnd(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &typedBefore);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Echo off on the terminal for as long as it lives; Ctrl+C or a kill while
// typing leaves the terminal echoing again, not blind.
class HiddenTyping
{
public:
    HiddenTyping()
    {
        // Without settings to go back to, nothing is changed: both flags stay false and the
        // destructor does nothing.
        if (::tcgetattr(STDIN_FILENO, &typedBefore) != 0)
            return;
        struct sigaction restoring {};
        restoring.sa_handler = restoreAndEnd;
        sigemptyset(&restoring.sa_mask);
        // The handlers go in before the echo goes off, leaving no moment in which a signal could
        // end the program with a silent terminal. The destructor undoes both in reverse order.
        for (size_t i = 0; i < Interrupting.size(); ++i)
            ::sigaction(Interrupting[i], &restoring, &previous[i]);
        termios hidden = typedBefore;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        // Still echoes the Enter key's newline, so the next output starts on a line of its own.
        hidden.c_lflag |= ECHONL;
        // TCSAFLUSH also drops what was typed before the echo went off.
        active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) == 0;
        handlers = true;
    }
    ~HiddenTyping()
    {
        if (active)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &typedBefore);
        for (size_t i = 0; handlers && i < Interrupting.size(); ++i)
            ::sigaction(Interrupting[i], &previous[i], nullptr);
    }
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;

private:
    std::array<struct sigaction, Interrupting.size()> previous{};
    bool active = false;
    // Kept apart from active, since the handlers are in place and must be taken out even if
    // switching the echo off failed.
    bool handlers = false;
};

// Overwrites before clear(), which only resets the length and leaves the characters in memory.
// sodium_memzero() is not optimised away as a plain memset() may be.
void wipe(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

} // namespace

bool SecretInput::isTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

// Returns nullopt when the input ends before anything is read; an empty line is a valid, empty
// answer. The prompt goes to standard error, so redirected output stays free of it.
std::optional<QString> SecretInput::readLine(const QString& prompt)
{
    const bool terminal = isTerminal();
    if (terminal) {
        std::fputs(prompt.toUtf8().constData(), stderr);
        std::fflush(stderr);
    }
    std::string text;
    bool read = false;
    {
        // Lives in a block of its own, so the terminal echoes again before the result is looked
        // at.
        std::optional<HiddenTyping> hidden;
        if (terminal)
            hidden.emplace();
        read = bool(std::getline(std::cin, text));
    }
    if (!read) {
        wipe(text);
        return std::nullopt;
    }
    // A file written on Windows ends its lines with "\r\n".
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    const QString line = QString::fromUtf8(text);
    wipe(text);
    return line;
}

SecretInput::Answer SecretInput::line(const QString& prompt)
{
    const std::optional<QString> text = readLine(prompt);
    if (!text)
        return {QString(), Problem::Missing};
    return {*text, Problem::None};
}

// On a terminal the secret is asked for twice, since typing errors cannot be seen. From a pipe or
// a file only one line is consumed, and differing answers return no text at all.
SecretInput::Answer SecretInput::secret(const QString& prompt, const QString& again)
{
    Answer first = line(prompt);
    if (first.problem != Problem::None || !isTerminal())
        return first;
    const Answer second = line(again);
    if (second.problem != Problem::None)
        return second;
    if (second.text != first.text)
        return {QString(), Problem::Mismatch};
    return first;
}
