#pragma once
// The log's lines: the store that holds every line, and what the view paints from, a set of
// lines. The whole log is one such set, a filtered part of it another (LogFilter.h); the view
// shows either without knowing which.
//
// A session of days holds millions of lines, so the store is compact (one or two bytes a
// character, a few bytes of bookkeeping a line) and appending costs the same at the first line
// and the millionth. Searching and filtering read the lines on another thread while new ones
// come; they read a snapshot, which shares the store's memory and never sees it change.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

// What a line is, so that the lines that matter stand out: a failed step, and a sequence's
// verdict, passed or not.
enum class TLogKind : uint8_t {
    Plain = 0,
    Failure = 1,
    Passed = 2,
    Failed = 3,
};

// A line's characters where they are stored: one byte each (the characters U+0000 to U+00FF)
// or two (UTF-16).
struct TLogChars {
    const void* data = nullptr;
    qsizetype size = 0;
    bool wide = false;
    bool ascii = false; // known to be one byte a character, all below 0x80

    const unsigned char* Narrow() const { return static_cast<const unsigned char*>(data); }
    const char16_t* Wide() const { return static_cast<const char16_t*>(data); }
    char16_t At(qsizetype i) const { return wide ? Wide()[i] : Narrow()[i]; }
};

// Lines in order, read by their index in the set.
class TLogLineSet {
public:
    virtual ~TLogLineSet() = default;
    virtual qsizetype Count() const = 0;
    virtual TLogChars Chars(qsizetype i) const = 0;
    virtual TLogKind Kind(qsizetype i) const = 0;
    // The index in the whole log of this set's line i.
    virtual qsizetype SourceLine(qsizetype i) const = 0;
    // The set as it is now, unchanging, to read on another thread while lines are added here.
    virtual std::shared_ptr<const TLogLineSet> Snapshot() const = 0;

    QString Line(qsizetype i) const;
    qsizetype Length(qsizetype i) const { return Chars(i).size; }
    // The line as UTF-8, appended to out.
    void AppendUtf8(qsizetype i, QByteArray& out) const;

    // The lines read as one text, joined by '\n' (as a screen reader reads them): its length,
    // where line i starts in it, and the line an offset falls in. For the thread that adds.
    qsizetype TextLength() const;
    qsizetype Start(qsizetype i) const;
    qsizetype LineAt(qsizetype offset) const;

protected:
    // A set that loses lines (a clear) starts its offsets again.
    void ForgetOffsets();

private:
    void MarkUpTo(qsizetype line) const;
    static constexpr qsizetype kMarkEvery = 256;
    // The offset of every kMarkEvery-th line, so an offset is found without adding up the whole
    // log; kept up to date when asked for, for the lines added since.
    mutable std::vector<qsizetype> FMarks;
    mutable qsizetype FMarkedLines = 0;
    mutable qsizetype FMarkedChars = 0; // line breaks included
};

// Every line of the log. A line whose characters all fit in one byte (nearly every line:
// hexadecimal frames, command names) takes one byte a character, any other two; no character
// is ever changed on the way in or out.
class TLogLines : public TLogLineSet {
public:
    TLogLines();
    ~TLogLines() override;

    void Append(QStringView line, TLogKind kind = TLogKind::Plain);
    void Clear();
    // Bytes held by the texts and the bookkeeping.
    qsizetype BytesHeld() const;

    qsizetype Count() const override { return FCount; }
    TLogChars Chars(qsizetype i) const override;
    TLogKind Kind(qsizetype i) const override;
    qsizetype SourceLine(qsizetype i) const override { return i; }
    std::shared_ptr<const TLogLineSet> Snapshot() const override;

    struct Ref {
        uint32_t chunk;
        uint32_t offset;
        uint32_t size; // characters, the kind and the flags below
    };
    static constexpr uint32_t kWide = 0x80000000u;  // two bytes a character
    static constexpr uint32_t kAscii = 0x40000000u; // one byte a character, all below 0x80: UTF-8 as it stands
    static constexpr int kKindShift = 28;
    static constexpr uint32_t kKindMask = 0x30000000u;
    static constexpr uint32_t kSizeMask = 0x0FFFFFFFu;
    static constexpr qsizetype kChunk = 1 << 20;
    static constexpr qsizetype kRefBlock = 1 << 14;

    // The memory a snapshot shares: chunks of text of a fixed capacity that never move once
    // filled (a line longer than a chunk gets one of its own), and the lines' references in
    // blocks of kRefBlock. Lines are only ever added past what a snapshot reads.
    struct Storage {
        std::vector<std::shared_ptr<char[]>> chunks;
        std::vector<std::shared_ptr<Ref[]>> refs;
    };

private:
    char* Reserve(qsizetype bytes, uint32_t& chunk, uint32_t& offset);
    const Ref& RefOf(qsizetype i) const
    {
        return FStore.refs[static_cast<size_t>(i / kRefBlock)][static_cast<size_t>(i % kRefBlock)];
    }

    Storage FStore;
    std::vector<qsizetype> FChunkCapacity;
    qsizetype FUsed = 0; // bytes used in the last chunk
    qsizetype FCount = 0;
};
