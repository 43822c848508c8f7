/*
 * Finds a text in log lines whatever its letter case, and builds on that a filtered set of lines
 * and scans that can be cancelled. TLogFinder folds the wanted text once and a line's characters
 * as it compares them. FilterLines gathers row numbers; TLogFilteredLines takes over such a list
 * with the count of lines scanned, and CatchUp tests the source lines after that point. Row and
 * line lists must stay in ascending order, which the binary searches rely on.
 */
#include "LogFilter.h"

#include <QChar>

#include <algorithm>
#include <array>

namespace {

// Each one-byte character folded as a letter case is ignored.
const std::array<char16_t, 256>& narrowFold()
{
    // Built on first use and shared by every finder. An entry can be above 0xFF: the micro sign
    // 0xB5 folds to U+03BC, so the entries are two bytes wide.
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[static_cast<size_t>(c)] = static_cast<char16_t>(QChar::toCaseFolded(static_cast<char32_t>(c)));
        return t;
    }();
    return table;
}

char16_t foldWide(char16_t c) { return static_cast<char16_t>(QChar::toCaseFolded(static_cast<char32_t>(c))); }

// How often a scan looks at its cancel flag: often enough that a new keystroke stops it within
// a fraction of a millisecond.
constexpr qsizetype kCheckEvery = 4096;

} // namespace

// ---------------------------------------------------------------------------------------------
// TLogFinder

TLogFinder::TLogFinder(const QString& text)
    : FText(text)
{
    const auto& fold = narrowFold();
    FNeedle.reserve(static_cast<size_t>(text.size()));
    for (QChar c : text)
        FNeedle.push_back(foldWide(c.unicode()));
    // Compares with folded values, not with 0xFF, so a Greek mu still finds the one-byte micro
    // sign; ś, which no one-byte character folds to, lets IndexIn pass over narrow lines unread.
    FInNarrowLines = std::all_of(FNeedle.begin(), FNeedle.end(),
                                 [&](char16_t n) { return std::find(fold.begin(), fold.end(), n) != fold.end(); });
}

qsizetype TLogFinder::IndexIn(const TLogChars& line, qsizetype from) const
{
    const qsizetype m = Size();
    if (m == 0)
        return from <= line.size ? from : -1;
    // Negative when the text is longer than the line; from, raised to at least 0, is then beyond
    // it, and the answer is -1 with no character read.
    const qsizetype last = line.size - m;
    if (from < 0)
        from = 0;
    if (from > last)
        return -1;
    const char16_t first = FNeedle[0];
    if (!line.wide) {
        if (!FInNarrowLines)
            return -1;
        const auto& fold = narrowFold();
        const unsigned char* p = line.Narrow();
        for (qsizetype i = from; i <= last; ++i) {
            if (fold[p[i]] != first)
                continue;
            qsizetype k = 1;
            while (k < m && fold[p[i + k]] == FNeedle[static_cast<size_t>(k)])
                ++k;
            if (k == m)
                return i;
        }
        return -1;
    }
    const char16_t* p = line.Wide();
    for (qsizetype i = from; i <= last; ++i) {
        if (foldWide(p[i]) != first)
            continue;
        qsizetype k = 1;
        while (k < m && foldWide(p[i + k]) == FNeedle[static_cast<size_t>(k)])
            ++k;
        if (k == m)
            return i;
    }
    return -1;
}

qsizetype TLogFinder::CountIn(const TLogChars& line) const
{
    // An empty text is found at every place with size 0, so the loop below would never move on.
    if (IsEmpty())
        return 0;
    qsizetype n = 0;
    // Starting again after the whole match keeps matches apart: aa is counted twice in aaaa, not
    // three times.
    for (qsizetype at = IndexIn(line, 0); at >= 0; at = IndexIn(line, at + Size()))
        ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// TLogFilteredLines

namespace {

// Rows are translated to the source snapshot's line numbers on each read. Both parts are shared
// and const, so a snapshot of this one copies no rows.
class TLogFilteredSnapshot : public TLogLineSet {
public:
    TLogFilteredSnapshot(std::shared_ptr<const TLogLineSet> source, std::shared_ptr<const std::vector<uint32_t>> rows)
        : FSource(std::move(source))
        , FRows(std::move(rows))
    {
    }
    qsizetype Count() const override { return static_cast<qsizetype>(FRows->size()); }
    TLogChars Chars(qsizetype i) const override { return FSource->Chars(Row(i)); }
    TLogKind Kind(qsizetype i) const override { return FSource->Kind(Row(i)); }
    qsizetype SourceLine(qsizetype i) const override { return FSource->SourceLine(Row(i)); }
    std::shared_ptr<const TLogLineSet> Snapshot() const override
    {
        return std::make_shared<TLogFilteredSnapshot>(FSource, FRows);
    }

private:
    qsizetype Row(qsizetype i) const { return (*FRows)[static_cast<size_t>(i)]; }
    std::shared_ptr<const TLogLineSet> FSource;
    std::shared_ptr<const std::vector<uint32_t>> FRows;
};

} // namespace

// Holds a reference to source, which must outlive this set.
TLogFilteredLines::TLogFilteredLines(const TLogLineSet& source, TLogFilter filter, std::vector<uint32_t> rows,
                                     qsizetype scanned)
    : FSource(source)
    , FFilter(std::move(filter))
    , FRows(std::move(rows))
    , FScanned(std::min(scanned, source.Count()))
{
    CatchUp();
}

qsizetype TLogFilteredLines::CatchUp()
{
    const qsizetype before = Count();
    const qsizetype n = FSource.Count();
    for (; FScanned < n; ++FScanned)
        if (FFilter.Matches(FSource.Chars(FScanned), FSource.Kind(FScanned)))
            FRows.push_back(static_cast<uint32_t>(FScanned));
    return Count() - before;
}

void TLogFilteredLines::Clear()
{
    FRows.clear();
    FScanned = 0;
    ForgetOffsets();
}

qsizetype TLogFilteredLines::RowAtOrAfter(qsizetype sourceRow) const
{
    // With rows 2, 5 and 9, source row 6 gives 2, the place of 9, and 10 gives 3, the count. The
    // 64-bit comparison keeps a large row from being cut to 32 bits.
    return std::lower_bound(FRows.begin(), FRows.end(), static_cast<uint64_t>(std::max<qsizetype>(0, sourceRow)),
                            [](uint32_t r, uint64_t v) { return r < v; })
        - FRows.begin();
}

std::shared_ptr<const TLogLineSet> TLogFilteredLines::Snapshot() const
{
    // Copies the row list, since this one goes on growing; the cost follows the number of rows.
    return std::make_shared<TLogFilteredSnapshot>(FSource.Snapshot(), std::make_shared<const std::vector<uint32_t>>(FRows));
}

// ---------------------------------------------------------------------------------------------
// Matches and scans

void TLogMatches::Add(qsizetype line, qsizetype count)
{
    lines.push_back(static_cast<uint32_t>(line));
    before.push_back(total);
    total += static_cast<uint64_t>(count);
}

qsizetype TLogMatches::IndexAtOrAfter(qsizetype line) const
{
    return std::lower_bound(lines.begin(), lines.end(), static_cast<uint64_t>(std::max<qsizetype>(0, line)),
                            [](uint32_t r, uint64_t v) { return r < v; })
        - lines.begin();
}

bool FilterLines(const TLogLineSet& set, const TLogFilter& filter, qsizetype from, qsizetype to,
                 std::vector<uint32_t>& rows, const std::atomic<bool>& cancelled)
{
    for (qsizetype i = from; i < to; ++i) {
        // Tested on the line number itself, not on the count of lines done: a scan from 5000 first
        // looks at 8192. On false, rows keeps what was found so far.
        if (i % kCheckEvery == 0 && cancelled.load(std::memory_order_relaxed))
            return false;
        if (filter.Matches(set.Chars(i), set.Kind(i)))
            rows.push_back(static_cast<uint32_t>(i));
    }
    return true;
}

bool FindMatches(const TLogLineSet& set, const TLogFinder& finder, qsizetype from, qsizetype to, TLogMatches& matches,
                 const std::atomic<bool>& cancelled)
{
    for (qsizetype i = from; i < to; ++i) {
        if (i % kCheckEvery == 0 && cancelled.load(std::memory_order_relaxed))
            return false;
        const qsizetype n = finder.CountIn(set.Chars(i));
        if (n > 0)
            matches.Add(i, n);
    }
    // Set only by a scan that ran to its end; a cancelled one leaves its partial matches with the
    // old value.
    matches.scanned = to;
    return true;
}

qsizetype FindFirst(const TLogLineSet& set, const TLogFinder& finder, qsizetype from, qsizetype to,
                    const std::atomic<bool>& cancelled)
{
    for (qsizetype i = from; i < to; ++i) {
        if (i % kCheckEvery == 0 && cancelled.load(std::memory_order_relaxed))
            return -2;
        if (finder.IndexIn(set.Chars(i)) >= 0)
            return i;
    }
    return -1;
}
