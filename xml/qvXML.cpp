/*
 * Keeps an XML document in memory as a tree of nodes, each owning its child nodes and its
 * attributes, and converts their values between text and bool, integer or floating point. Names
 * are matched without regard to case: the wanted name is upper-cased once and each candidate is
 * folded while it is compared. Lookups by name, occurrence or path come down to the FindIndex
 * methods, which return -1 for no match; the callers turn that into null, a default or a newly
 * appended entry. Pointers handed out stay owned by the tree and end with their entry.
 */
#include "xml/qvXML.h"

#include <QBuffer>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>

// SetDefaults copies both texts into a configuration, so a change here reaches only configurations
// set up afterwards.
QString GqvXMLDefaultIndentStr = QStringLiteral("\t");
QString GqvXMLDefaultNewLineStr = QStringLiteral("\r\n");

namespace {

// Upper-casing is one character to one character, so lengths never change and a compare
// never needs a copy of either text.
inline char16_t upperOf(char16_t c)
{
    // ASCII is folded by arithmetic, 'a' (97) to 'A' (65), without a look into the Unicode tables.
    if (c < 128)
        return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
    // A letter whose upper case needs two characters, such as the German sharp s, comes back
    // unchanged. Halves of a surrogate pair do too, so characters beyond 16 bits match only
    // exactly.
    return QChar::toUpper(c);
}

QString upperText(const QString& s)
{
    // The buffer starts with undefined contents; the loop below writes every position.
    QString r(s.size(), Qt::Uninitialized);
    const char16_t* src = reinterpret_cast<const char16_t*>(s.utf16());
    char16_t* dst = reinterpret_cast<char16_t*>(r.data());
    for (qsizetype i = 0; i < s.size(); ++i)
        dst[i] = upperOf(src[i]);
    return r;
}

// text upper-cased equals the already upper-cased key
bool equalsUpper(const QString& text, const QString& upperKey)
{
    // Besides being quick, this keeps b[i] in range in the loop. Only text is folded: a key that
    // still holds a lower-case letter there can never match, so keys come from upperText or from
    // upper-case literals.
    if (text.size() != upperKey.size())
        return false;
    const char16_t* a = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* b = reinterpret_cast<const char16_t*>(upperKey.utf16());
    for (qsizetype i = 0; i < text.size(); ++i)
        if (upperOf(a[i]) != b[i])
            return false;
    return true;
}

// The decoded forms of "&...;" references, tried at an '&' in upper-cased comparison.
// Returns the length of the reference matched at text[i] and the character it stands for.
int matchReference(const char16_t* p, qsizetype left, char16_t& out)
{
    struct Named { const char16_t* upper; int len; char16_t ch; };
    // The names are in upper case because the input is folded before comparing, so "&Quot;" is
    // decoded like "&quot;". Each len counts the '&' and the ';'.
    static const Named kNamed[] = {
        {u"&QUOT;", 6, u'"'}, {u"&GT;", 4, u'>'}, {u"&LT;", 4, u'<'},
        {u"&APOS;", 6, u'\''}, {u"&AMP;", 5, u'&'},
    };
    for (const Named& n : kNamed) {
        // A reference cut off by the end of the text can't match, and p is never read past left.
        if (left < n.len)
            continue;
        // Starts at 1 because the caller has already seen the '&'.
        int k = 1;
        while (k < n.len && upperOf(p[k]) == n.upper[k])
            ++k;
        if (k == n.len) {
            out = n.ch;
            return n.len;
        }
    }
    // "&#n;" with n written as "%d" writes it: 1..31, no leading zero
    if (left >= 4 && p[1] == u'#' && p[2] >= u'1' && p[2] <= u'9') {
        // For "&#9;" the ';' is at p[3], giving 9 and length 4. For "&#13;" n becomes 1 * 10 + 3 =
        // 13 with length 5. "&#32;" is over the limit and "&#013;" starts with a zero, so both
        // stay as plain text.
        int n = p[2] - u'0';
        if (p[3] == u';') {
            out = char16_t(n);
            return 4;
        }
        if (left >= 5 && p[3] >= u'0' && p[3] <= u'9' && p[4] == u';') {
            n = n * 10 + (p[3] - u'0');
            if (n <= 31) {
                out = char16_t(n);
                return 5;
            }
        }
    }
    // Zero tells XMLDecode that this '&' is an ordinary character to be copied.
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Texts

QString ReplaceAllNoCase(const QString& text, const QString& pattern, const QString& replacement)
{
    // An empty pattern must be turned away here: with m = 0 the loop would match at once and never
    // move i on.
    if (pattern.isEmpty() || pattern.size() > text.size())
        return text;
    const QString up = upperText(pattern);
    const char16_t* t = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* p = reinterpret_cast<const char16_t*>(up.utf16());
    const qsizetype n = text.size(), m = up.size();
    QString result;
    // End of the part of text already carried over. With text "aXbx", pattern "x" and replacement
    // "--", the match at 1 appends "a--" and sets it to 2; the match at 3 appends "b--" and sets
    // it to 4.
    qsizetype copied = 0;
    for (qsizetype i = 0; i + m <= n;) {
        qsizetype k = 0;
        while (k < m && upperOf(t[i + k]) == p[k])
            ++k;
        if (k == m) {
            result.append(QStringView(text).mid(copied, i - copied));
            result.append(replacement);
            // Scanning goes on behind the match in the source text, so an inserted replacement is
            // never searched, even if it contains the pattern.
            i += m;
            copied = i;
        } else {
            ++i;
        }
    }
    // A match leaves copied at m or more, hence at least 1; zero therefore means that nothing was
    // replaced.
    if (copied == 0)
        return text;
    result.append(QStringView(text).mid(copied));
    return result;
}

// Equivalent to replacing "&", "<", ">", '"', "'" and then the characters 1..31 one pattern
// after the other: no replacement holds a character that a later pattern replaces, so one
// pass over the text gives the same result.
QString XMLEncode(const QString& text)
{
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    qsizetype i = 0;
    // The character 0 isn't in the set and passes through as it is.
    auto special = [](char16_t c) {
        return (c >= 1 && c <= 31) || c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'';
    };
    while (i < n && !special(s[i]))
        ++i;
    // Text with nothing to escape is returned as it came, which shares its data instead of
    // building a new string.
    if (i == n)
        return text;
    QString r;
    r.reserve(n + 16);
    r.append(QStringView(text).left(i));
    for (; i < n; ++i) {
        const char16_t c = s[i];
        switch (c) {
        case u'&': r.append(u"&amp;"); break;
        case u'<': r.append(u"&lt;"); break;
        case u'>': r.append(u"&gt;"); break;
        case u'"': r.append(u"&quot;"); break;
        case u'\'': r.append(u"&apos;"); break;
        default:
            if (c >= 1 && c <= 31) {
                // A tab becomes "&#9;" and a carriage return "&#13;": decimal without leading
                // zeros, the only numeric form matchReference reads back.
                r.append(u"&#");
                r.append(QString::number(int(c)));
                r.append(u';');
            } else {
                r.append(QChar(c));
            }
        }
    }
    return r;
}

// Every recognised reference starts with the only '&' it holds and decodes to a character
// that no reference contains, so matches never overlap and the order in which the patterns
// are applied one by one does not matter: a single pass gives the same result ("&amp;lt;"
// stays "&lt;").
QString XMLDecode(const QString& text)
{
    const qsizetype amp = text.indexOf(u'&');
    if (amp < 0)
        return text;
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    QString r;
    // Enough for any result, since a reference of four or more characters shrinks to one.
    r.reserve(n);
    r.append(QStringView(text).left(amp));
    for (qsizetype i = amp; i < n;) {
        if (s[i] == u'&') {
            char16_t ch = 0;
            const int len = matchReference(s + i, n - i, ch);
            if (len > 0) {
                r.append(QChar(ch));
                i += len;
                continue;
            }
        }
        r.append(QChar(s[i]));
        ++i;
    }
    return r;
}

// Only these four words count, in any case. Anything else, including "1", an empty text or a word
// with blanks around it, gives df.
bool XMLTextToBool(const QString& text, bool df)
{
    if (equalsUpper(text, QStringLiteral("T")) || equalsUpper(text, QStringLiteral("TRUE")))
        return true;
    if (equalsUpper(text, QStringLiteral("F")) || equalsUpper(text, QStringLiteral("FALSE")))
        return false;
    return df;
}

QString BoolToXMLText(bool value)
{
    return value ? QStringLiteral("T") : QStringLiteral("F");
}

// The test for empty comes first because front() and back() need a character to look at. Text that
// TextToInt64 refuses gives df as well.
qint64 XMLTextToInt(const QString& text, qint64 df)
{
    // A node's value is a number only as it stands, without blanks around it.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return df;
    qint64 v = 0;
    return platform::TextToInt64(text, v) ? v : df;
}

TqvExtended XMLTextToExt(const QString& text, TqvExtended df)
{
    const QLocale loc;
    const QString sep = loc.decimalPoint();
    // Either sign is accepted as the decimal point: where the locale uses a comma, "1.5" is read
    // as "1,5", and the other way round. Neither can therefore group thousands: "1,234.5" turns
    // into "1.234.5" under a point locale, which is no number and gives df.
    QString t = text;
    if (sep == QLatin1String(","))
        t.replace(u'.', u',');
    else if (sep == QLatin1String("."))
        t.replace(u',', u'.');
    bool ok = false;
    const double v = loc.toDouble(t, &ok);
    return ok ? v : df;
}

QString ExtToXMLText(TqvExtended value)
{
    // Up to 15 digits, then the point is exchanged for the locale's separator. The text thus
    // depends on the default locale; XMLTextToExt reads both the point and the comma form.
    QString s = FormatFloatGeneral(value, 15);
    const QString sep = QLocale().decimalPoint();
    if (sep != QLatin1String("."))
        s.replace(QLatin1String("."), sep);
    return s;
}

void TqvXMLBuildConfig::SetDefaults()
{
    FUnicode = true;
    FIndentStr = GqvXMLDefaultIndentStr;
    FNewLineStr = GqvXMLDefaultNewLineStr;
    FSaveEmptyNode = false;
    FSaveEmptyAttr = false;
    FUseShortNode = true;
    FTrimData = true;
    FAddInfoNode = true;
}

// ---------------------------------------------------------------------------------------
// Attributes

TqvXMLAttr::TqvXMLAttr(const QString& AName, const QString& AValue) : FName(AName), FValueRAW(XMLEncode(AValue)) {}

// The list takes ownership, so attr must come from new and belong to no other list. Null is
// ignored.
void TqvXMLAttrs::Add(TqvXMLAttr* attr)
{
    if (attr)
        FAttrList.emplace_back(attr);
}

void TqvXMLAttrs::Delete(int index)
{
    // An index out of range, such as -1 from a failed FindIndex, is ignored. Otherwise the
    // attribute is destroyed, pointers to it become invalid and later ones move down by one index.
    if (index >= 0 && index < Count())
        FAttrList.erase(FAttrList.begin() + index);
}

TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName)
{
    // No check is made for an attribute of the same name: a second one is added beside the first
    // and is reached through AttrNumber. The pointer returned stays valid while the list grows,
    // because the list stores pointers and not the objects.
    auto* a = new TqvXMLAttr;
    a->SetName(AttrName);
    FAttrList.emplace_back(a);
    return a;
}

TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName, const QString& Value)
{
    TqvXMLAttr* a = Append(AttrName);
    a->SetValue(Value);
    return a;
}

TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName, bool Value)
{
    TqvXMLAttr* a = Append(AttrName);
    a->SetValueBool(Value);
    return a;
}

TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName, TqvExtended Value)
{
    TqvXMLAttr* a = Append(AttrName);
    a->SetValueExt(Value);
    return a;
}

TqvXMLAttr* TqvXMLAttrs::Append(const QString& AttrName, qint64 Value)
{
    TqvXMLAttr* a = Append(AttrName);
    a->SetValueInt(Value);
    return a;
}

int TqvXMLAttrs::FindIndex(const QString& AttrName, quint32 AttrNumber) const
{
    // AttrNumber counts from 0 among the attributes of that name. With "a", "B", "A" in the list,
    // asking for "a" and 1 passes over index 0, lowers the number to 0 and returns index 2.
    const QString key = upperText(AttrName);
    for (int i = 0; i < Count(); ++i) {
        if (equalsUpper(FAttrList[i]->Name(), key)) {
            if (AttrNumber == 0)
                return i;
            --AttrNumber;
        }
    }
    return -1;
}

TqvXMLAttr* TqvXMLAttrs::AttrByName(const QString& AttrName, bool CreateIfNotExists)
{
    return AttrByName(AttrName, 0, CreateIfNotExists);
}

TqvXMLAttr* TqvXMLAttrs::AttrByName(const QString& AttrName, quint32 AttrNumber, bool CreateIfNotExists)
{
    const int i = FindIndex(AttrName, AttrNumber);
    if (i >= 0)
        return FAttrList[i].get();
    // One attribute is added whatever AttrNumber was asked for; the gap up to that number isn't
    // filled.
    return CreateIfNotExists ? Append(AttrName) : nullptr;
}

TqvXMLAttr* TqvXMLAttrs::AttrByIndex(int index) const
{
    // Accepting -1 here lets the AttrValueDf methods pass the result of FindIndex straight on.
    return (index >= 0 && index < Count()) ? FAttrList[index].get() : nullptr;
}

bool TqvXMLAttrs::AttrValueDf(const QString& AttrName, bool df) const
{
    // Reads the first attribute of that name. A missing one gives df at once; for one that exists,
    // df is handed on to the conversion of its value.
    const TqvXMLAttr* a = AttrByIndex(FindIndex(AttrName, 0));
    return a ? a->GetValueBoolDf(df) : df;
}

qint64 TqvXMLAttrs::AttrValueDf(const QString& AttrName, qint64 df) const
{
    const TqvXMLAttr* a = AttrByIndex(FindIndex(AttrName, 0));
    return a ? a->GetValueIntDf(df) : df;
}

TqvExtended TqvXMLAttrs::AttrValueDf(const QString& AttrName, TqvExtended df) const
{
    const TqvXMLAttr* a = AttrByIndex(FindIndex(AttrName, 0));
    return a ? a->GetValueExtDf(df) : df;
}

QString TqvXMLAttrs::AttrValueDf(const QString& AttrName, const QString& df) const
{
    const TqvXMLAttr* a = AttrByIndex(FindIndex(AttrName, 0));
    // An attribute that exists but is empty yields its empty value, not df.
    return a ? a->Value() : df;
}

// ---------------------------------------------------------------------------------------
// Nodes

TqvXMLNode::TqvXMLNode() = default;

TqvXMLNode::TqvXMLNode(const QString& AName, TqvXMLNodeType ANodeType) : FName(AName), FNodeType(ANodeType) {}

namespace {
// Frees a list of subtrees without recursion, so that a tree of any depth can go.
void freeSubtrees(std::vector<std::unique_ptr<TqvXMLNode>>&& list, std::vector<std::unique_ptr<TqvXMLNode>>& (*childrenOf)(TqvXMLNode&))
{
    // Work list in place of the call stack: each node's children are moved here before the node
    // dies, so destructors don't nest however deep the tree is.
    std::vector<std::unique_ptr<TqvXMLNode>> pending = std::move(list);
    while (!pending.empty()) {
        // Taken out of the list before pop_back, which would otherwise destroy the node with its
        // children still in it.
        std::unique_ptr<TqvXMLNode> n = std::move(pending.back());
        pending.pop_back();
        auto& kids = childrenOf(*n);
        for (auto& k : kids)
            pending.push_back(std::move(k));
        // Moving the children out left null pointers behind. If they stayed, the destructor would
        // find the list not empty and start freeing it again, through null.
        kids.clear();
        // n now has no children; its destructor does not descend
    }
}
} // namespace

TqvXMLNode::~TqvXMLNode()
{
    // freeSubtrees is not a member, so the child list is reached through this lambda. It captures
    // nothing, as it must to convert to a plain function pointer.
    if (!FChildNodeList.empty())
        freeSubtrees(std::move(FChildNodeList), [](TqvXMLNode& n) -> std::vector<std::unique_ptr<TqvXMLNode>>& {
            return n.FChildNodeList;
        });
}

QBuffer* TqvXMLNode::ByteStream() const
{
    // Created on first use, even through a const node. The node keeps ownership of the buffer.
    if (!FByteStream) {
        FByteStream = std::make_unique<QBuffer>();
        FByteStream->open(QIODevice::ReadWrite);
    }
    return FByteStream.get();
}

qint64 TqvXMLNode::ByteStreamSize() const
{
    // Asks for the size without creating a buffer for a node that has none.
    return FByteStream ? FByteStream->size() : 0;
}

void TqvXMLNode::Clear()
{
    // Children go by the same non-recursive way as in the destructor. Value and attributes follow;
    // name, type and byte stream are kept.
    if (!FChildNodeList.empty())
        freeSubtrees(std::move(FChildNodeList), [](TqvXMLNode& n) -> std::vector<std::unique_ptr<TqvXMLNode>>& {
            return n.FChildNodeList;
        });
    FChildNodeList.clear();
    FValueRAW.clear();
    FqvXMLAttrs.Clear();
}

void TqvXMLNode::Add(TqvXMLNode* node)
{
    // Ownership passes to this node, so the child must not be held by another parent.
    if (node)
        FChildNodeList.emplace_back(node);
}

void TqvXMLNode::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Held until the method returns, so the list is already closed up when the subtree is
    // destroyed.
    std::unique_ptr<TqvXMLNode> gone = std::move(FChildNodeList[index]);
    FChildNodeList.erase(FChildNodeList.begin() + index);
}

void TqvXMLNode::MoveToIndex(TqvXMLNode* nChild, int DestIndex)
{
    if (DestIndex < 0 || DestIndex >= Count())
        return;
    const int from = FindIndex(nChild);
    if (from < 0 || from == DestIndex)
        return;
    // DestIndex is the position the child has afterwards. With A B C D, moving D to 1 rotates the
    // range 1..3 into A D B C; moving A to 2 rotates 0..2 into B C A D. The others keep their
    // order.
    auto first = FChildNodeList.begin();
    if (from > DestIndex)
        std::rotate(first + DestIndex, first + from, first + from + 1);
    else
        std::rotate(first + from, first + from + 1, first + DestIndex + 1);
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, TqvXMLNodeType NodeType)
{
    // Always adds a node, even beside one of the same name; NodeNumber tells them apart later.
    auto* n = new TqvXMLNode(NodeName, NodeType);
    FChildNodeList.emplace_back(n);
    return n;
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, const QString& Value, TqvXMLNodeType NodeType)
{
    TqvXMLNode* n = Append(NodeName, NodeType);
    n->SetValue(Value);
    return n;
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, bool Value, TqvXMLNodeType NodeType)
{
    TqvXMLNode* n = Append(NodeName, NodeType);
    n->SetValueBool(Value);
    return n;
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, TqvExtended Value, TqvXMLNodeType NodeType)
{
    TqvXMLNode* n = Append(NodeName, NodeType);
    n->SetValueExt(Value);
    return n;
}

TqvXMLNode* TqvXMLNode::Append(const QString& NodeName, qint64 Value, TqvXMLNodeType NodeType)
{
    TqvXMLNode* n = Append(NodeName, NodeType);
    n->SetValueInt(Value);
    return n;
}

int TqvXMLNode::FindIndex(const QString& NodeName, quint32 NodeNumber, TqvXMLNodeType NodeType,
                          bool CheckNodeType) const
{
    const QString key = upperText(NodeName);
    for (int i = 0; i < Count(); ++i) {
        const TqvXMLNode& c = *FChildNodeList[i];
        // NodeNumber counts only children that pass both tests, so with CheckNodeType set, a child
        // of the same name but another type isn't counted.
        if (equalsUpper(c.FName, key) && (!CheckNodeType || c.FNodeType == NodeType)) {
            if (NodeNumber == 0)
                return i;
            --NodeNumber;
        }
    }
    return -1;
}

int TqvXMLNode::FindIndex(const TqvXMLNode* Node) const
{
    // Compares addresses, not names, and looks only at direct children.
    for (int i = 0; i < Count(); ++i)
        if (FChildNodeList[i].get() == Node)
            return i;
    return -1;
}

TqvXMLNode* TqvXMLNode::NodeByName(const QString& NodeName, bool CreateIfNotExists, TqvXMLNodeType NodeType,
                                   bool CheckNodeType)
{
    return NodeByName(NodeName, 0, CreateIfNotExists, NodeType, CheckNodeType);
}

TqvXMLNode* TqvXMLNode::NodeByName(const QString& NodeName, quint32 NodeNumber, bool CreateIfNotExists,
                                   TqvXMLNodeType NodeType, bool CheckNodeType)
{
    const int i = FindIndex(NodeName, NodeNumber, NodeType, CheckNodeType);
    if (i >= 0)
        return FChildNodeList[i].get();
    // With CheckNodeType set, a child of the right name but the wrong type doesn't count as found,
    // so a second node of that name is created. As with attributes, one node is added whatever
    // NodeNumber was.
    return CreateIfNotExists ? Append(NodeName, NodeType) : nullptr;
}

TqvXMLNode* TqvXMLNode::NodeByIndex(int index) const
{
    return (index >= 0 && index < Count()) ? FChildNodeList[index].get() : nullptr;
}

TqvXMLNode* TqvXMLNode::NodeByAttr(const QString& NodeName, const QStringList& AttrNames,
                                   const QStringList& AttrValues, bool CreateIfNotExists)
{
    // Names and values are pairs, so lists of unequal length give null even when creation is asked
    // for.
    if (AttrNames.size() != AttrValues.size())
        return nullptr;
    if (AttrNames.isEmpty())
        return NodeByName(NodeName, CreateIfNotExists, nNormal, false);

    const QString key = upperText(NodeName);
    QStringList names, values;
    for (const QString& s : AttrNames)
        names.append(upperText(s));
    for (const QString& s : AttrValues)
        values.append(upperText(s));

    for (const auto& child : FChildNodeList) {
        if (!equalsUpper(child->FName, key))
            continue;
        // A child fits when it has every wanted pair; further attributes don't matter. Values,
        // like names, are compared without regard to case.
        bool all = true;
        for (qsizetype j = 0; j < names.size() && all; ++j) {
            bool found = false;
            // Goes through all attributes instead of using FindIndex, so when a name occurs twice
            // either occurrence can supply the value.
            for (int k = 0; k < child->FqvXMLAttrs.Count(); ++k) {
                const TqvXMLAttr* a = child->FqvXMLAttrs.AttrByIndex(k);
                if (equalsUpper(a->Name(), names[j]) && equalsUpper(a->Value(), values[j])) {
                    found = true;
                    break;
                }
            }
            all = found;
        }
        if (all)
            return child.get();
    }
    if (!CreateIfNotExists)
        return nullptr;
    auto* n = new TqvXMLNode(NodeName, nNormal);
    // The names and values are stored as given, not in their upper-cased forms. AttrByName reuses
    // an attribute it finds, so a name listed twice ends up once, with the last value.
    for (qsizetype j = 0; j < AttrNames.size(); ++j)
        n->Attr().AttrByName(AttrNames[j], true)->SetValue(AttrValues[j]);
    FChildNodeList.emplace_back(n);
    return n;
}

TqvXMLNode* TqvXMLNode::FindNode(const QString& NodeName, const QStringList& AttrNames,
                                 const QStringList& AttrValues, bool Recursive)
{
    // All direct children are tried before any deeper level, so a direct match wins over one
    // inside an earlier sibling. After that each child's subtree is searched in list order.
    if (TqvXMLNode* n = NodeByAttr(NodeName, AttrNames, AttrValues, false))
        return n;
    // With unequal lists NodeByAttr fails at every level, so walking the tree would be pointless.
    if (!Recursive || AttrNames.size() != AttrValues.size())
        return nullptr;
    for (const auto& child : FChildNodeList)
        if (TqvXMLNode* n = child->FindNode(NodeName, AttrNames, AttrValues, true))
            return n;
    return nullptr;
}

TqvXMLNode* TqvXMLNode::NodeByPath(const QString& NodePath, bool CreateIfNotExists)
{
    // An empty path names this node itself.
    TqvXMLNode* node = this;
    // Steps are separated by '\', and '>' introduces an occurrence counted from 0. The path
    // "a\b>2" goes to the first "a" and there to the third "b". With CreateIfNotExists each
    // missing step is appended on the way.
    const qsizetype n = NodePath.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        while (j < n && NodePath[j] != u'\\' && NodePath[j] != u'>')
            ++j;
        const QString name = NodePath.mid(i, j - i);
        qint64 number = 0;
        if (j < n && NodePath[j] == u'>') {
            const qsizetype k0 = ++j;
            while (j < n && NodePath[j] != u'\\')
                ++j;
            // An occurrence that isn't a number counts as 0, the first node of that name.
            number = XMLTextToInt(NodePath.mid(k0, j - k0), 0);
        }
        // a negative occurrence never matches; creating still adds one node
        if (number < 0 || number > std::numeric_limits<quint32>::max())
            node = CreateIfNotExists ? node->Append(name, nNormal) : nullptr;
        else
            node = node->NodeByName(name, quint32(number), CreateIfNotExists, nNormal, false);
        if (!node)
            return nullptr;
        // After the last step i is beyond n and the loop ends. A single '\' at the end of the path
        // therefore adds no step.
        i = j + 1; // past the '\' (or past the end)
    }
    return node;
}

bool TqvXMLNode::NodeValueDf(const QString& NodeName, bool df)
{
    // Looks at direct children of any type and takes the first of that name. Creation is off, so
    // asking for a value never changes the tree.
    const TqvXMLNode* n = NodeByName(NodeName, false, nNormal, false);
    return n ? n->GetValueBoolDf(df) : df;
}

qint64 TqvXMLNode::NodeValueDf(const QString& NodeName, qint64 df)
{
    const TqvXMLNode* n = NodeByName(NodeName, false, nNormal, false);
    return n ? n->GetValueIntDf(df) : df;
}

TqvExtended TqvXMLNode::NodeValueDf(const QString& NodeName, TqvExtended df)
{
    const TqvXMLNode* n = NodeByName(NodeName, false, nNormal, false);
    return n ? n->GetValueExtDf(df) : df;
}

QString TqvXMLNode::NodeValueDf(const QString& NodeName, const QString& df)
{
    const TqvXMLNode* n = NodeByName(NodeName, false, nNormal, false);
    // As with attributes, an existing node with an empty value gives that empty text, and only a
    // missing node gives df.
    return n ? n->Value() : df;
}

// ---------------------------------------------------------------------------------------
// Document

TqvXML::TqvXML(bool SettingsForSmallOutput) : FXML(std::make_unique<TqvXMLNode>())
{
    // The defaults come first and small output then overrides them. What really changes is that
    // indent and line breaks become empty and FAddInfoNode is off; the other settings repeat their
    // default values, which keeps small output the same if the defaults change.
    FBuildConfig.SetDefaults();
    if (SettingsForSmallOutput) {
        FBuildConfig.FIndentStr.clear();
        FBuildConfig.FNewLineStr.clear();
        FBuildConfig.FSaveEmptyNode = false;
        FBuildConfig.FSaveEmptyAttr = false;
        FBuildConfig.FUseShortNode = true;
        FBuildConfig.FTrimData = true;
        FBuildConfig.FAddInfoNode = false;
    }
    FXML->FHasEndTag = true;
}

TqvXML::~TqvXML() = default;

QString TqvXML::ParserId()
{
    return QStringLiteral("qvXML 1.0 (Qt)");
}
