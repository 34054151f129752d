#pragma once

#include "db/statements.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>

class DbConnection;

// A recipe file's contents. Recipe files travel on USB sticks and by e-mail,
// so one read here may have been damaged or crafted: it is read without ever
// being written, accepted only when it holds what this console writes and
// nothing else, and refused with the reason otherwise. Writing makes a new
// file beside the old one and renames it over it.
class ReceiptFile
{
public:
    // The console's own files are a few kilobytes; a larger one is refused
    // before SQLite sees it.
    static constexpr qint64 MaxFileBytes = 1024 * 1024;
    // Two tolerance frames and one weight row for each of five dosers.
    static constexpr int MaxFrames = 10;
    static constexpr int MaxWeightRows = 5;
    static constexpr int MaxProductNameLength = Statements::productNameMaxLength;
    // Texts a recipe holds, bounded so that whatever they are stored as, the
    // recipe written back stays far below MaxFileBytes.
    static constexpr int MaxWeightTextLength = 32;
    static constexpr int MaxDescriptionLength = 100000;
    static constexpr int FrameSize = 12;

    using Frame = std::array<quint8, FrameSize>;
    struct WeightRow
    {
        int doser = 0;
        QString weight;      // as stored: the doser's task, checked against the doser when loaded
        QString productName;
    };

    // An empty recipe: no frames, no weights, the placeholder description.
    ReceiptFile();

    // The file at path as it is on disk; isValid() false with refusal() when
    // it cannot be read or is not a recipe of this console.
    static ReceiptFile read(const QString& path);

    bool isValid() const { return refusalReason.isEmpty(); }
    // Why the file is refused, in plain Russian; empty for a valid file.
    QString refusal() const { return refusalReason; }
    // The sentence the operator reads.
    QString refusalMessage() const;

    const QList<Frame>& frames() const { return frameRows; }
    const QList<WeightRow>& weights() const { return weightRows; }
    // The stored description, or the placeholder when the file has none.
    QString description() const { return descriptionText; }
    // What the audit trail keeps of a recipe's content: each doser's product,
    // task and tolerances, "Дозатор 1: Соль, задание 20.0, допуск +0.5 −0.3; ...".
    QString summary() const;

    void setFrames(const QList<Frame>& frames) { frameRows = frames; }
    void setWeights(const QList<WeightRow>& weights) { weightRows = weights; }
    void setDescription(const QString& text) { descriptionText = text; }

    // Writes the whole recipe as path: into path + NewSuffix, synced, then
    // renamed over path. False, with path as it was, when any step fails.
    bool writeTo(const QString& path) const;
    static constexpr char NewSuffix[] = ".new";

    // Whether a product name may come from a recipe: bounded, no control
    // characters (the panel's title and the records show it as it is).
    static bool isSaneProductName(const QString& name);

private:
    explicit ReceiptFile(const QString& refusal);
    QString readFrom(const QString& path);
    QString readFrames(DbConnection& db);
    QString readWeights(DbConnection& db);
    QString readDescription(DbConnection& db);
    bool writeInto(DbConnection& db) const;

    QList<Frame> frameRows;
    QList<WeightRow> weightRows;
    QString descriptionText;
    QString refusalReason;
};
