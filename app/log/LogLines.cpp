/*
 * Stores the log's lines compactly and lets a set of lines be read as one text. TLogLines::Append
 * copies characters into the last chunk and records a Ref with their place and, packed together,
 * the size, kind and flags; Chars and Kind unpack it, and the text functions of TLogLineSet build
 * on Chars and Count. Snapshots share chunks and reference blocks by pointer. No lock is taken
 * here, so appending, clearing, taking a snapshot and asking a growing set for offsets belong on
 * one thread.
 */
#include "LogLines.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// TLogLineSet

QString TLogLineSet::Line(qsizetype i) const
{
    const TLogChars c = Chars(i);
    if (c.wide)
        return QString(reinterpret_cast<const QChar*>(c.data), c.size);
    return QString::fromLatin1(static_cast<const char*>(c.data), c.size);
}

void TLogLineSet::AppendUtf8(qsizetype i, QByteArray& out) const
{
    const TLogChars c = Chars(i);
    if (c.wide) {
        out += QStringView(c.Wide(), c.size).toUtf8();
        return;
    }
    const unsigned char* p = c.Narrow();
    // Most lines are plain ASCII, which is UTF-8 as it stands; the store knows which.
    const bool ascii = c.ascii || std::all_of(p, p + c.size, [](unsigned char b) { return b < 0x80; });
    if (ascii) {
        out.append(reinterpret_cast<const char*>(p), c.size);
        return;
    }
    // Bytes here are characters U+0000 to U+00FF, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3
    // 0xA9.
    for (qsizetype k = 0; k < c.size; ++k) {
        if (p[k] < 0x80) {
            out += static_cast<char>(p[k]);
        } else {
            out += static_cast<char>(0xC0 | (p[k] >> 6));
            out += static_cast<char>(0x80 | (p[k] & 0x3F));
        }
    }
}

void TLogLineSet::ForgetOffsets()
{
    FMarks.clear();
    FMarkedLines = 0;
    FMarkedChars = 0;
}

void TLogLineSet::MarkUpTo(qsizetype line) const
{
    line = std::min(line, Count());
    // Goes on from where the last call stopped, so a line is measured once. Marks stay true only
    // while the counted lines neither change nor go, hence ForgetOffsets on a clear.
    for (; FMarkedLines < line; ++FMarkedLines) {
        if (FMarkedLines % kMarkEvery == 0)
            FMarks.push_back(FMarkedChars);
        FMarkedChars += Length(FMarkedLines) + 1;
    }
}

qsizetype TLogLineSet::TextLength() const
{
    const qsizetype n = Count();
    if (n == 0)
        return 0;
    MarkUpTo(n);
    // Each line was counted with a line break, but the last has none.
    return FMarkedChars - 1;
}

qsizetype TLogLineSet::Start(qsizetype i) const
{
    i = std::clamp<qsizetype>(i, 0, Count());
    MarkUpTo(i);
    if (i == FMarkedLines)
        return FMarkedChars;
    const qsizetype mark = i / kMarkEvery;
    qsizetype offset = FMarks[static_cast<size_t>(mark)];
    for (qsizetype k = mark * kMarkEvery; k < i; ++k)
        offset += Length(k) + 1;
    return offset;
}

qsizetype TLogLineSet::LineAt(qsizetype offset) const
{
    const qsizetype n = Count();
    if (n == 0)
        return 0;
    MarkUpTo(n);
    const auto mark = std::max<qsizetype>(0, std::upper_bound(FMarks.begin(), FMarks.end(), offset) - FMarks.begin() - 1);
    qsizetype line = mark * kMarkEvery;
    qsizetype start = FMarks[static_cast<size_t>(mark)];
    while (line + 1 < n && start + Length(line) + 1 <= offset) {
        start += Length(line) + 1;
        ++line;
    }
    return line;
}

// ---------------------------------------------------------------------------------------------
// TLogLines

namespace {

// The lines as they were when taken: the store's memory, shared, and the count of lines then.
class TLogLinesSnapshot : public TLogLineSet {
public:
    // Holds its own copies of the store's pointer lists, so they stay as they are when TLogLines
    // adds a chunk or a block.
    TLogLinesSnapshot(TLogLines::Storage store, qsizetype count)
        : FStore(std::move(store))
        , FCount(count)
    {
    }
    qsizetype Count() const override { return FCount; }
    TLogChars Chars(qsizetype i) const override
    {
        const TLogLines::Ref& r = RefOf(i);
        return {FStore.chunks[r.chunk].get() + r.offset, r.size & TLogLines::kSizeMask, (r.size & TLogLines::kWide) != 0,
                (r.size & TLogLines::kAscii) != 0};
    }
    TLogKind Kind(qsizetype i) const override
    {
        return static_cast<TLogKind>((RefOf(i).size & TLogLines::kKindMask) >> TLogLines::kKindShift);
    }
    qsizetype SourceLine(qsizetype i) const override { return i; }
    std::shared_ptr<const TLogLineSet> Snapshot() const override
    {
        return std::make_shared<TLogLinesSnapshot>(FStore, FCount);
    }

private:
    const TLogLines::Ref& RefOf(qsizetype i) const
    {
        return FStore.refs[static_cast<size_t>(i / TLogLines::kRefBlock)][static_cast<size_t>(i % TLogLines::kRefBlock)];
    }
    TLogLines::Storage FStore;
    qsizetype FCount;
};

} // namespace

TLogLines::TLogLines() = default;
TLogLines::~TLogLines() = default;

char* TLogLines::Reserve(qsizetype bytes, uint32_t& chunk, uint32_t& offset)
{
    // Chunks are never enlarged, since snapshots and Chars point into them; a text that does not
    // fit leaves the rest of the chunk unused. The test for no chunks comes first because back()
    // needs one.
    if (FStore.chunks.empty() || FUsed + bytes > FChunkCapacity.back()) {
        const qsizetype capacity = std::max(kChunk, bytes);
        FStore.chunks.push_back(std::make_shared_for_overwrite<char[]>(static_cast<size_t>(capacity)));
        FChunkCapacity.push_back(capacity);
        FUsed = 0;
    }
    chunk = static_cast<uint32_t>(FStore.chunks.size() - 1);
    offset = static_cast<uint32_t>(FUsed);
    FUsed += bytes;
    return FStore.chunks.back().get() + offset;
}

void TLogLines::Append(QStringView line, TLogKind kind)
{
    // A line longer than the size field holds would be cut, and no log line comes near it.
    const qsizetype n = std::min<qsizetype>(line.size(), kSizeMask);
    const QChar* chars = line.data();
    char16_t widest = 0;
    // Stops at the first character that needs two bytes, as the rest cannot alter the choice.
    for (qsizetype i = 0; i < n && widest < 0x100; ++i)
        widest = std::max(widest, chars[i].unicode());
    Ref ref{};
    if (widest < 0x100) {
        char* out = Reserve(n, ref.chunk, ref.offset);
        for (qsizetype i = 0; i < n; ++i)
            out[i] = static_cast<char>(chars[i].unicode());
        ref.size = static_cast<uint32_t>(n) | (widest < 0x80 ? kAscii : 0);
    } else {
        // Two-byte characters start at an even offset.
        if (FUsed & 1)
            ++FUsed;
        char* out = Reserve(n * 2, ref.chunk, ref.offset);
        std::memcpy(out, chars, static_cast<size_t>(n) * 2);
        ref.size = static_cast<uint32_t>(n) | kWide;
    }
    // Five ASCII characters of kind Passed give 0x40000000 | 0x20000000 | 5 = 0x60000005.
    ref.size |= (static_cast<uint32_t>(kind) << kKindShift) & kKindMask;
    // A full block is followed by a new one and never moved, so references that snapshots read
    // stay in place.
    if (FCount % kRefBlock == 0)
        FStore.refs.push_back(std::make_shared_for_overwrite<Ref[]>(static_cast<size_t>(kRefBlock)));
    FStore.refs.back()[static_cast<size_t>(FCount % kRefBlock)] = ref;
    ++FCount;
}

void TLogLines::Clear()
{
    // A snapshot being read elsewhere keeps the memory it shares until it is done.
    FStore = Storage{};
    FChunkCapacity.clear();
    FUsed = 0;
    FCount = 0;
    ForgetOffsets();
}

TLogChars TLogLines::Chars(qsizetype i) const
{
    const Ref& r = RefOf(i);
    return {FStore.chunks[r.chunk].get() + r.offset, r.size & kSizeMask, (r.size & kWide) != 0, (r.size & kAscii) != 0};
}

TLogKind TLogLines::Kind(qsizetype i) const { return static_cast<TLogKind>((RefOf(i).size & kKindMask) >> kKindShift); }

std::shared_ptr<const TLogLineSet> TLogLines::Snapshot() const
{
    return std::make_shared<TLogLinesSnapshot>(FStore, FCount);
}

qsizetype TLogLines::BytesHeld() const
{
    // Blocks and chunks count at full capacity, used or not.
    qsizetype bytes = static_cast<qsizetype>(FStore.refs.size()) * kRefBlock * static_cast<qsizetype>(sizeof(Ref));
    for (qsizetype c : FChunkCapacity)
        bytes += c;
    return bytes;
}
