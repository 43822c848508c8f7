#pragma once
// Finding things in the log: a text found whatever its letter case, a filter that lets through
// the lines with that text or only the failures and verdicts, the filtered part of a set of
// lines (itself a set of lines, shown like the whole log), and the scans that search and filter
// a set, written to run on another thread and to stop when asked.

#include "LogLines.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A text to find in lines, letter case ignored (Ś finds ś).
class TLogFinder {
public:
    TLogFinder() = default;
    explicit TLogFinder(const QString& text);
    bool IsEmpty() const { return FNeedle.empty(); }
    QString Text() const { return FText; }
    // Characters of a match.
    qsizetype Size() const { return static_cast<qsizetype>(FNeedle.size()); }
    // Where the text is in the line at or after from; -1 when it is not.
    qsizetype IndexIn(const TLogChars& line, qsizetype from = 0) const;
    // The matches in the line, none overlapping another.
    qsizetype CountIn(const TLogChars& line) const;

private:
    QString FText;
    std::u16string FNeedle; // case-folded
    bool FInNarrowLines = true; // the text can match a line of one-byte characters
};

// Which lines a filter lets through: those with a text, or only failures and verdicts, or both.
struct TLogFilter {
    TLogFinder text;
    bool marked = false; // failures and verdicts alone

    bool IsEmpty() const { return text.IsEmpty() && !marked; }
    bool Matches(const TLogChars& line, TLogKind kind) const
    {
        if (marked && kind == TLogKind::Plain)
            return false;
        return text.IsEmpty() || text.IndexIn(line) >= 0;
    }
};

// The lines of a source set that a filter lets through, kept up to date as the source grows.
class TLogFilteredLines : public TLogLineSet {
public:
    // The rows are those found among the source's first `scanned` lines (on another thread,
    // from a snapshot); the lines added to the source since are checked here.
    TLogFilteredLines(const TLogLineSet& source, TLogFilter filter, std::vector<uint32_t> rows, qsizetype scanned);

    const TLogFilter& Filter() const { return FFilter; }
    // Takes in the source lines added since the last time; the count of lines taken in.
    qsizetype CatchUp();
    // The source was cleared.
    void Clear();
    // This set's first line at or after a line of the source.
    qsizetype RowAtOrAfter(qsizetype sourceRow) const;
    // The source's line this set's line i is.
    qsizetype SourceRow(qsizetype i) const { return FRows[static_cast<size_t>(i)]; }

    qsizetype Count() const override { return static_cast<qsizetype>(FRows.size()); }
    TLogChars Chars(qsizetype i) const override { return FSource.Chars(SourceRow(i)); }
    TLogKind Kind(qsizetype i) const override { return FSource.Kind(SourceRow(i)); }
    qsizetype SourceLine(qsizetype i) const override { return FSource.SourceLine(SourceRow(i)); }
    std::shared_ptr<const TLogLineSet> Snapshot() const override;

private:
    const TLogLineSet& FSource;
    TLogFilter FFilter;
    std::vector<uint32_t> FRows;
    qsizetype FScanned;
};

// Where a text is in a set: the lines that hold it and how many times, in order.
struct TLogMatches {
    std::vector<uint32_t> lines;  // lines with at least one match
    std::vector<uint64_t> before; // the matches in the lines before each of them
    uint64_t total = 0;
    qsizetype scanned = 0;        // the set's first lines looked at

    void Add(qsizetype line, qsizetype count);
    bool IsEmpty() const { return lines.empty(); }
    // The position in `lines` of the first line at or after this one (lines.size() if none).
    qsizetype IndexAtOrAfter(qsizetype line) const;
};

// The scans, for another thread. Each looks at the lines [from, to) of the set and gives up,
// returning false, as soon as `cancelled` is set.
bool FilterLines(const TLogLineSet& set, const TLogFilter& filter, qsizetype from, qsizetype to,
                 std::vector<uint32_t>& rows, const std::atomic<bool>& cancelled);
bool FindMatches(const TLogLineSet& set, const TLogFinder& finder, qsizetype from, qsizetype to, TLogMatches& matches,
                 const std::atomic<bool>& cancelled);
// The first line in [from, to) with a match, or -1; -2 when cancelled.
qsizetype FindFirst(const TLogLineSet& set, const TLogFinder& finder, qsizetype from, qsizetype to,
                    const std::atomic<bool>& cancelled);
