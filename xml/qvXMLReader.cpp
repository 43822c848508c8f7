// Reading documents: a single-pass, recursive-descent reader over UTF-16 text held in one
// byte buffer. It is forgiving: it validates nothing, resolves no entity references (texts
// keep their stored form) and reports bad input only by its result.

#include "xml/qvXML.h"

#include "platform/CodePage.h"
#include "xml/qvXMLArena.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include <array>
#include <cstring>

namespace {

// Elements nested deeper than this end the load as malformed input. The reader recurses once
// per level; the limit keeps the stack use bounded (well under a megabyte) whatever the input,
// and is far beyond any settings file. An HTML-like text read with AllowNoEndTag nests one
// level per unclosed element before they are hoisted, which the limit also leaves room for.
constexpr int kMaxDepth = 2000;

// Classes of the characters the reader stops at, so that each scan tests a character with
// one look-up whatever the set of characters it stops at.
enum : quint8 {
    cBlank = 1,    // tab, line feed, carriage return, space
    cQuote = 2,    // " or '
    cGt = 4,       // >
    cSlash = 8,    // /
    cEq = 16,      // =
    cQuestion = 32 // ?
};

constexpr std::array<quint8, 128> kClass = [] {
    std::array<quint8, 128> t{};
    t[9] = t[10] = t[13] = t[32] = cBlank;
    t['"'] = t['\''] = cQuote;
    t['>'] = cGt;
    t['/'] = cSlash;
    t['='] = cEq;
    t['?'] = cQuestion;
    return t;
}();

template <quint8 Classes>
inline bool isIn(char16_t c)
{
    return c < 128 && (kClass[c] & Classes) != 0;
}

inline bool isBlank(char16_t c)
{
    return isIn<cBlank>(c);
}

inline bool isQuote(char16_t c)
{
    return isIn<cQuote>(c);
}

inline char16_t upperOf(char16_t c)
{
    if (c < 128)
        return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
    return QChar::toUpper(c);
}

QString upperText(const QString& s)
{
    QString r = s;
    for (qsizetype i = 0; i < r.size(); ++i)
        r[i] = QChar(upperOf(r[i].unicode()));
    return r;
}

bool sameNoCase(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (upperOf(a[i].unicode()) != upperOf(b[i].unicode()))
            return false;
    return true;
}

QString trimLow(QString s)
{
    const QChar* d = s.constData(); // not s[i]: that would unshare the text
    qsizetype b = 0, e = s.size();
    while (b < e && d[b].unicode() <= 32)
        ++b;
    while (e > b && d[e - 1].unicode() <= 32)
        --e;
    if (b > 0 || e < s.size())
        s = s.mid(b, e - b);
    return s;
}

} // namespace

class TqvXMLParser {
public:
    // bytes: the input as UTF-16 little-endian code units (whole units only); binary blocks
    // are taken from these bytes as they stand.
    TqvXMLParser(TqvXML& doc, const uchar* bytes, qsizetype byteCount, const TqvXMLOnParseNode& cb)
        : FDoc(doc), FByteEnd(bytes + byteCount), FCallback(cb),
          FTrim(doc.TrimData()), FAllowNoEndTag(doc.AllowNoEndTag())
    {
        StartSegment(bytes);
    }

    bool Run(TqvXMLNode& root)
    {
        QString closeName;
        FRoot = &root;
        const bool ok = ParseContent(root, closeName);
        if (FAllowNoEndTag)
            HoistUnclosed(root);
        return ok && !FStopped;
    }

private:
    // ---- primitives; the cursor FP walks host-order characters [FP, FE)

    // The characters are read in place when the bytes lie on a character boundary of a
    // little-endian machine. Otherwise (a big-endian machine, or the odd offset that an
    // odd-length binary block leaves the cursor at) the rest of the input is copied once
    // into host order; the bytes stay the reference for binary blocks either way.
    void StartSegment(const uchar* b)
    {
        const qsizetype n = (FByteEnd - b) / 2;
        FSegBytes = b;
        if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN && reinterpret_cast<quintptr>(b) % alignof(char16_t) == 0) {
            FSegChars = reinterpret_cast<const char16_t*>(b);
        } else {
            FOwned.resize(size_t(n));
            for (qsizetype i = 0; i < n; ++i)
                FOwned[size_t(i)] = qFromLittleEndian<quint16>(b + 2 * i);
            FSegChars = FOwned.data();
        }
        FP = FSegChars;
        FE = FSegChars + n;
    }

    const uchar* BytePos() const { return FSegBytes + 2 * (FP - FSegChars); }

    // Puts the cursor on byte b, which lies at or after the cursor.
    void MoveToByte(const uchar* b)
    {
        if ((b - FSegBytes) % 2 == 0)
            FP = FSegChars + (b - FSegBytes) / 2;
        else
            StartSegment(b);
    }

    // The next character, or 0 at the end (which sets the sticky end flag and leaves the
    // cursor where it is, so that putting the 0 back is a no-op).
    char16_t ReadChar()
    {
        if (FP == FE) {
            FEof = true;
            return 0;
        }
        return *FP++;
    }

    void SkipBlanks()
    {
        while (FP != FE && isBlank(*FP))
            ++FP;
        if (FP == FE)
            FEof = true;
    }

    // Moves the cursor to the first character for which stop() holds (not consumed) or to
    // the end; gives the range passed over.
    template <class Stop>
    std::pair<const char16_t*, const char16_t*> ScanUntil(Stop stop)
    {
        const char16_t* from = FP;
        while (FP != FE && !stop(*FP))
            ++FP;
        if (FP == FE)
            FEof = true;
        return {from, FP};
    }

    std::pair<const char16_t*, const char16_t*> ScanToTag()
    {
        return ScanUntil([](char16_t c) { return c == u'<'; });
    }

    static QString MakeString(const char16_t* from, const char16_t* to)
    {
        if (to <= from)
            return QString();
        return QString(reinterpret_cast<const QChar*>(from), to - from);
    }

    static void TrimRange(const char16_t*& from, const char16_t*& to)
    {
        while (from < to && *from <= 32)
            ++from;
        while (to > from && to[-1] <= 32)
            --to;
    }

    // Names repeat throughout a document, and so do short values (numbers, flags, states);
    // sharing one string per distinct text saves an allocation, a copy and a free per node
    // and attribute. The hash only has to spread the few texts of a document over the slots
    // (a collision merely costs a fresh string), so it looks at the length and three
    // characters rather than the whole text. Values have a table of their own, so that
    // values met once (positions, identifiers) do not push the names out.
    static QString Intern(QString* table, const char16_t* from, const char16_t* to)
    {
        const qsizetype n = to - from;
        if (n <= 0)
            return QString();
        const quint32 h = quint32(n) * 0x9E3779B1u ^ (quint32(from[0]) << 7) ^ (quint32(from[n / 2]) << 3) ^ quint32(to[-1]);
        QString& slot = table[(h ^ (h >> 9)) & (kSlots - 1)];
        if (slot.size() == n && SameUnits(reinterpret_cast<const char16_t*>(slot.constData()), from, n))
            return slot;
        slot = MakeString(from, to);
        return slot;
    }

    QString Intern(const char16_t* from, const char16_t* to) { return Intern(FNames, from, to); }

    static bool SameUnits(const char16_t* a, const char16_t* b, qsizetype n)
    {
        // most texts compared here are short, for which a library call costs more than the loop
        if (n > 16)
            return std::memcmp(a, b, size_t(n) * sizeof(char16_t)) == 0;
        for (qsizetype i = 0; i < n; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    // Longer texts are seldom repeated whole; they get strings of their own.
    QString ValueText(const char16_t* from, const char16_t* to)
    {
        return to - from <= kShortValue ? Intern(FValues, from, to) : MakeString(from, to);
    }

    template <class Stop>
    QString ReadName(Stop stop)
    {
        const auto [from, to] = ScanUntil(stop);
        return Intern(from, to);
    }

    // [from, to) holds, upper-cased character by character, the same text as name.
    static bool RangeIsNoCase(const char16_t* from, const char16_t* to, const QString& name)
    {
        if (to - from != name.size())
            return false;
        const char16_t* s = reinterpret_cast<const char16_t*>(name.constData());
        for (qsizetype i = 0; i < name.size(); ++i)
            if (from[i] != s[i] && upperOf(from[i]) != upperOf(s[i]))
                return false;
        return true;
    }

    template <class Stop>
    QString ReadUntil(Stop stop)
    {
        const auto [from, to] = ScanUntil(stop);
        return MakeString(from, to);
    }

    // The text up to the terminator, which is consumed; when it never comes the rest of the
    // input is consumed and the result is empty.
    QString ReadUntilText(const char16_t* term, int len)
    {
        for (const char16_t* p = FP; FE - p >= len; ++p) {
            int k = 0;
            while (k < len && p[k] == term[k])
                ++k;
            if (k == len) {
                const QString r = MakeString(FP, p);
                FP = p + len;
                return r;
            }
        }
        FP = FE;
        FEof = true;
        return QString();
    }

    // Consumes n characters and gives where they start; null when the input ends first.
    const char16_t* ReadN(int n)
    {
        if (FE - FP < n) {
            FP = FE;
            FEof = true;
            return nullptr;
        }
        const char16_t* s = FP;
        FP += n;
        return s;
    }

    // ---- grammar

    bool ParseContent(TqvXMLNode& parent, QString& closeName);
    bool ParseContentBody(TqvXMLNode& parent, QString& closeName, std::vector<std::unique_ptr<TqvXMLNode>>& children);
    bool ParseTag(TqvXMLNode& node, TqvXMLNode& parent, bool& closed, bool& cdata);
    void HoistUnclosed(TqvXMLNode& node);

    TqvXML& FDoc;
    const uchar* const FByteEnd;
    const uchar* FSegBytes = nullptr; // the byte at which FSegChars starts
    const char16_t* FSegChars = nullptr;
    const char16_t* FP = nullptr;
    const char16_t* FE = nullptr;
    std::vector<char16_t> FOwned;
    const TqvXMLOnParseNode& FCallback;
    const bool FTrim;
    const bool FAllowNoEndTag;
    bool FEof = false;
    bool FStopped = false;
    int FDepth = 0;
    const TqvXMLNode* FRoot = nullptr;
    static constexpr int kSlots = 256;
    static constexpr qsizetype kShortValue = 16;
    QString FNames[kSlots];
    QString FValues[kSlots];
    // Children of the elements being read, collected here so that each element gets its
    // child list in one allocation when it is complete.
    std::vector<std::unique_ptr<TqvXMLNode>> FPending;
    // The attributes of the start tag being read.
    std::vector<std::unique_ptr<TqvXMLAttr>> FAttrs;
    TqvXMLArena FArena;
};

bool TqvXMLParser::ParseContent(TqvXMLNode& parent, QString& closeName)
{
    // The document's top level is attached at once, so that a callback sees the nodes
    // completed before; deeper levels are handed over when their element is done.
    if (&parent == FRoot)
        return ParseContentBody(parent, closeName, parent.FChildNodeList);
    const size_t mark = FPending.size();
    const bool r = ParseContentBody(parent, closeName, FPending);
    if (FPending.size() > mark) {
        auto& kids = parent.FChildNodeList;
        kids.reserve(kids.size() + (FPending.size() - mark));
        for (size_t i = mark; i < FPending.size(); ++i)
            kids.push_back(std::move(FPending[i]));
        FPending.resize(mark);
    }
    return r;
}

bool TqvXMLParser::ParseContentBody(TqvXMLNode& parent, QString& closeName,
                                    std::vector<std::unique_ptr<TqvXMLNode>>& children)
{
    while (!FEof) {
        // text before the next tag; pieces around children are joined
        auto [from, to] = ScanToTag();
        if (FTrim)
            TrimRange(from, to);
        if (to > from) {
            if (parent.FValueRAW.isEmpty())
                parent.FValueRAW = MakeString(from, to);
            else
                parent.FValueRAW.append(QStringView(from, to));
        }
        if (FEof)
            break;
        ++FP; // the '<'

        const char16_t* back = FP;
        char16_t c = ReadChar();
        if (c == u'/') {
            const auto [from, to] = ScanUntil(isIn<cBlank | cGt>);
            SkipBlanks();
            c = ReadChar();
            if (c == u'>' && RangeIsNoCase(from, to, parent.FName)) {
                parent.FHasEndTag = true;
                break;
            }
            closeName = upperText(MakeString(from, to));
            return false;
        }
        FP = back;

        std::unique_ptr<TqvXMLNode> node(new (FArena) TqvXMLNode);
        bool closed = false, cdata = false;
        if (!ParseTag(*node, parent, closed, cdata))
            return false;
        if (cdata) {
            SkipBlanks();
            continue;
        }

        bool r = true;
        bool endsHere = false;
        if (!closed) {
            if (FDepth >= kMaxDepth)
                return false;
            QString childClose;
            ++FDepth;
            r = ParseContent(*node, childClose);
            --FDepth;
            if (FStopped)
                return false; // the branch under construction goes with node
            if (!r) {
                // an end tag met inside the child that names this parent closes both
                if (!childClose.isEmpty() && FAllowNoEndTag && sameNoCase(childClose, parent.FName)) {
                    parent.FHasEndTag = true;
                    r = true;
                    endsHere = true;
                } else {
                    closeName = childClose;
                }
            }
        }

        bool discard = false, stop = false;
        if (FCallback)
            FCallback(&FDoc, node.get(), discard, stop);
        if (!discard)
            children.push_back(std::move(node));
        if (stop) {
            FStopped = true;
            return false;
        }
        if (endsHere)
            return true;
        if (!r)
            return false;
        SkipBlanks();
    }
    return true;
}

bool TqvXMLParser::ParseTag(TqvXMLNode& node, TqvXMLNode& parent, bool& closed, bool& cdata)
{
    FAttrs.clear(); // what a failed tag left behind
    const char16_t* back = FP;
    char16_t c = ReadChar();
    if (c == u'!') {
        const char16_t* afterBang = FP;
        const char16_t* s = ReadN(7);
        if (!s)
            return false;
        if (RangeIsNoCase(s, s + 7, QStringLiteral("[CDATA["))) {
            parent.FCData = ReadUntilText(u"]]>", 3);
            cdata = true;
            return true;
        }
        FP = afterBang;
        s = ReadN(2);
        if (!s)
            return false;
        if (s[0] == u'-' && s[1] == u'-') {
            node.FNodeType = nComment;
            node.FValueRAW = trimLow(ReadUntilText(u"-->", 3));
            closed = true;
            return true;
        }
        FP = afterBang;
        closed = true;
        node.FNodeType = nSpecEx;
    } else if (c == u'&') {
        node.FNodeType = nByteData;
    } else if (c == u'?') {
        closed = true;
        node.FNodeType = nSpec;
    } else {
        FP = back;
    }

    const bool isSpecNode = node.FNodeType == nSpec;
    node.FName = isSpecNode ? ReadName(isIn<cBlank | cSlash | cGt | cQuestion>) : ReadName(isIn<cBlank | cSlash | cGt>);

    SkipBlanks();
    const char16_t* mark = FP;
    c = ReadChar();
    if (c == u'/') {
        c = ReadChar();
        closed = true;
        if (c != u'>')
            return false;
    } else if (c != u'>') {
        FP = mark;
    }

    if (c != u'>') {
        while (!FEof) {
            SkipBlanks();
            mark = FP;
            c = ReadChar();
            if (c == u'/') {
                c = ReadChar();
                closed = true;
                if (c != u'>')
                    return false;
                break;
            }
            if (c == u'>')
                break;
            FP = mark;

            QString aname = ReadName(isIn<cBlank | cEq | cGt>);
            if (isSpecNode && aname == QLatin1String("?")) {
                if (ReadChar() != u'>')
                    return false;
                break;
            }
            QString value;
            SkipBlanks();
            mark = FP;
            c = ReadChar();
            if (c == u'=') {
                SkipBlanks();
                if (!isQuote(ReadChar()))
                    return false;
                const auto [vfrom, vto] = ScanUntil(isQuote);
                value = ValueText(vfrom, vto);
                SkipBlanks();
                if (!isQuote(ReadChar()))
                    return false;
            } else {
                FP = mark;
                if (aname.size() >= 2 && isQuote(aname.front().unicode()) && isQuote(aname.back().unicode())) {
                    value = aname.mid(1, aname.size() - 2);
                    aname.clear();
                }
            }
            std::unique_ptr<TqvXMLAttr> a(new (FArena) TqvXMLAttr);
            a->FName = trimLow(std::move(aname));
            a->FValueRAW = std::move(value);
            FAttrs.push_back(std::move(a));
        }
        // handed over in one piece, so that the node's list is allocated once
        if (!FAttrs.empty()) {
            auto& list = node.FqvXMLAttrs.FAttrList;
            list.reserve(list.size() + FAttrs.size());
            for (auto& a : FAttrs)
                list.push_back(std::move(a));
            FAttrs.clear();
        }
    }

    if (node.FNodeType == nByteData) {
        QBuffer* stream = node.ByteStream();
        stream->close();
        stream->setData(QByteArray());
        const uchar* b = BytePos();
        if (FByteEnd - b < 4) {
            // the length itself is cut off: nothing more can be read
            b = FByteEnd;
        } else {
            const quint32 n = qFromLittleEndian<quint32>(b);
            b += 4;
            if (quint64(FByteEnd - b) >= n) {
                stream->setData(reinterpret_cast<const char*>(b), qsizetype(n));
                b += qsizetype(n);
            } else {
                b = FByteEnd;
            }
        }
        MoveToByte(b);
        stream->open(QIODevice::ReadWrite);
        stream->seek(0);
    } else {
        if (FTrim)
            SkipBlanks();
        auto [from, to] = ScanToTag();
        if (FTrim)
            TrimRange(from, to);
        node.FValueRAW = ValueText(from, to);
    }
    return true;
}

// An element without its end tag gives up its children to stand after it, so that an
// unclosed element (an HTML line break) does not swallow the siblings that follow it.
// Doing this from the last child to the first, as moved children are never revisited in the
// same pass, is the same as rebuilding the list once from the front.
void TqvXMLParser::HoistUnclosed(TqvXMLNode& node)
{
    bool any = false;
    for (const auto& c : node.FChildNodeList)
        if (!c->FHasEndTag && !c->FChildNodeList.empty()) {
            any = true;
            break;
        }
    if (any) {
        std::vector<std::unique_ptr<TqvXMLNode>> rebuilt;
        for (auto& c : node.FChildNodeList) {
            TqvXMLNode* raw = c.get();
            rebuilt.push_back(std::move(c));
            if (!raw->FHasEndTag) {
                for (auto& g : raw->FChildNodeList)
                    rebuilt.push_back(std::move(g));
                raw->FChildNodeList.clear();
            }
        }
        node.FChildNodeList = std::move(rebuilt);
    }
    for (const auto& c : node.FChildNodeList)
        HoistUnclosed(*c);
}

// ---------------------------------------------------------------------------------------

bool TqvXML::LoadFromBuffer(const QByteArray& Buffer, bool ForceUnicodeWithoutID, const TqvXMLOnParseNode& AOnParseNode)
{
    FXML->Clear();
    if (Buffer.size() < 2)
        return false;

    const auto* bytes = reinterpret_cast<const uchar*>(Buffer.constData());
    QByteArray wideKeeper;
    QString ansiKeeper;
    const uchar* data = bytes;
    qsizetype size = Buffer.size() & ~qsizetype(1);
    if (ForceUnicodeWithoutID) {
        FBuildConfig.FUnicode = true;
    } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        FBuildConfig.FUnicode = true;
        data += 2;
        size -= 2;
    } else {
        // No mark: single-byte text of the ANSI code page; the "encoding" of a declaration
        // is not looked at.
        FBuildConfig.FUnicode = false;
        ansiKeeper = platform::FromAnsi(Buffer);
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            data = reinterpret_cast<const uchar*>(ansiKeeper.utf16());
        } else {
            wideKeeper.resize(ansiKeeper.size() * 2);
            for (qsizetype i = 0; i < ansiKeeper.size(); ++i)
                qToLittleEndian<quint16>(ansiKeeper[i].unicode(), wideKeeper.data() + 2 * i);
            data = reinterpret_cast<const uchar*>(wideKeeper.constData());
        }
        size = ansiKeeper.size() * 2;
    }

    TqvXMLParser parser(*this, data, size, AOnParseNode);
    return parser.Run(*FXML);
}

bool TqvXML::LoadFromStream(QIODevice* AStream, bool ForceUnicodeWithoutID, const TqvXMLOnParseNode& AOnParseNode)
{
    if (!AStream || !AStream->isReadable())
        return false;
    if (!AStream->isSequential() && (AStream->size() < 1 || AStream->pos() >= AStream->size()))
        return false;
    const QByteArray bytes = AStream->readAll();
    if (bytes.isEmpty())
        return false;
    return LoadFromBuffer(bytes, ForceUnicodeWithoutID, AOnParseNode);
}

bool TqvXML::LoadFromFile(const QString& FileName, bool ForceUnicodeWithoutID, const TqvXMLOnParseNode& AOnParseNode)
{
    if (!QFile::exists(FileName))
        return false;
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return LoadFromStream(&f, ForceUnicodeWithoutID, AOnParseNode);
}

bool TqvXML::LoadFromFile_Buffered(const QString& FileName, bool ForceUnicodeWithoutID,
                                   const TqvXMLOnParseNode& AOnParseNode)
{
    if (!QFile::exists(FileName))
        return false;
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = f.readAll();
    f.close();
    QBuffer mem(&bytes);
    mem.open(QIODevice::ReadOnly);
    return LoadFromStream(&mem, ForceUnicodeWithoutID, AOnParseNode);
}

bool TqvXML::LoadFromString(const QString& AString, bool ForceUnicodeWithoutID, const TqvXMLOnParseNode& AOnParseNode)
{
    QByteArray bytes(AString.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < AString.size(); ++i)
        qToLittleEndian<quint16>(AString[i].unicode(), bytes.data() + 2 * i);
    QBuffer mem(&bytes);
    mem.open(QIODevice::ReadOnly);
    return LoadFromStream(&mem, ForceUnicodeWithoutID, AOnParseNode);
}
