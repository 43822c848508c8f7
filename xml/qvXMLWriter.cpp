// Writing documents and nodes. Texts are written in their stored form: escaping happened
// when the values were assigned. Only comments, CDATA sections and binary blocks are
// treated here.

#include "xml/qvXML.h"

#include "platform/CodePage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>

// Collects the output in one block, as UTF-16 little-endian code units or as single bytes
// of the ANSI code page, and hands it to the device in large pieces (a file written piece
// by piece would otherwise see one write per tag and text). Without a device the block
// grows to hold the whole output and is taken over by the caller, so that writing to memory
// copies nothing.
//
// The block is managed by hand (used length, capacity) rather than through append calls:
// a document is written as many short pieces, and per piece the bookkeeping of a growing
// array cost more than copying the piece itself.
class TqvXMLWriter {
public:
    TqvXMLWriter(QIODevice* dev, bool unicode) : FDev(dev), FUnicode(unicode)
    {
        Grow(dev ? kBlock : 16 * 1024);
    }
    ~TqvXMLWriter() { Flush(); }

    bool Ok() const { return FOk; }

    void Text(QStringView text)
    {
        const qsizetype n = text.size();
        if (n == 0)
            return;
        if (FUnicode) {
            char* dst = Room(2 * n);
            if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
                // names and most values are short: a call to copy them costs more than the copy
                const char16_t* src = text.utf16();
                if (n <= 16) {
                    for (qsizetype i = 0; i < n; ++i)
                        std::memcpy(dst + 2 * i, src + i, 2);
                } else {
                    std::memcpy(dst, src, size_t(n) * 2);
                }
            } else {
                for (qsizetype i = 0; i < n; ++i)
                    qToLittleEndian<quint16>(text[i].unicode(), dst + 2 * i);
            }
            FLen += 2 * n;
        } else {
            char* dst = Room(n);
            const char16_t* src = text.utf16();
            for (qsizetype i = 0; i < n; ++i) {
                const char16_t c = src[i];
                if (c < 0x80) {
                    dst[i] = char(c);
                } else {
                    const int b = platform::AnsiFromChar(QChar(c));
                    dst[i] = char(b < 0 ? '?' : b);
                }
            }
            FLen += n;
        }
        MaybeFlush();
    }

    // Markup made of ASCII characters only.
    template <qsizetype N>
    void Ascii(const char (&text)[N])
    {
        constexpr qsizetype n = N - 1;
        if (FUnicode) {
            char* dst = Room(2 * n);
            for (qsizetype i = 0; i < n; ++i) {
                dst[2 * i] = text[i];
                dst[2 * i + 1] = 0;
            }
            FLen += 2 * n;
        } else {
            std::memcpy(Room(n), text, size_t(n));
            FLen += n;
        }
    }

    void Raw(const char* data, qsizetype n)
    {
        if (n <= 0)
            return;
        std::memcpy(Room(n), data, size_t(n));
        FLen += n;
        MaybeFlush();
    }

    void Flush()
    {
        if (!FDev || FLen == 0)
            return;
        if (FOk && FDev->write(FBuf.constData(), FLen) != FLen)
            FOk = false;
        FLen = 0;
    }

    // Without a device: the whole output.
    QByteArray Take()
    {
        FBuf.truncate(FLen);
        FLen = 0;
        return std::move(FBuf);
    }

    void Document(const TqvXMLNode& root, const TqvXMLBuildConfig& cfg)
    {
        FCfg = &cfg;
        for (const auto& child : root.FChildNodeList)
            Node(*child);
    }

    void Subtree(const TqvXMLNode& node, const TqvXMLBuildConfig& cfg, const QString& lineBegin)
    {
        FCfg = &cfg;
        FLine = lineBegin;
        Node(node);
    }

private:
    static constexpr qsizetype kBlock = 64 * 1024;

    // Space for n more bytes at the end of what is written.
    char* Room(qsizetype n)
    {
        if (FBuf.size() - FLen < n)
            Grow(n);
        return FBuf.data() + FLen;
    }
    void Grow(qsizetype n)
    {
        qsizetype cap = std::max<qsizetype>(FBuf.size(), 1024);
        while (cap - FLen < n)
            cap *= 2;
        FBuf.resize(cap);
    }
    void MaybeFlush()
    {
        if (FDev && FLen >= kBlock)
            Flush();
    }

    void Node(const TqvXMLNode& node);

    QIODevice* FDev;
    bool FUnicode;
    bool FOk = true;
    QByteArray FBuf; // its size is the capacity; FLen bytes of it are written
    qsizetype FLen = 0;
    const TqvXMLBuildConfig* FCfg = nullptr;
    QString FLine; // the line start of the node being written: one indent per level
};

void TqvXMLWriter::Node(const TqvXMLNode& node)
{
    const TqvXMLBuildConfig& cfg = *FCfg;
    const QString& NL = cfg.FNewLineStr;
    const TqvXMLNodeType kind = node.FNodeType;
    const bool hasContent = !node.FCData.isEmpty() || !node.FChildNodeList.empty();
    // A stored form decodes to an empty text only when it is empty itself.
    const bool isShort = node.FValueRAW.isEmpty() && !hasContent && cfg.FUseShortNode && kind != nByteData &&
                         kind != nOutputXMLRawData;

    const auto& attrs = node.FqvXMLAttrs.FAttrList;
    if (isShort && !cfg.FSaveEmptyNode) {
        bool anyWritten = false;
        for (size_t i = 0; i < attrs.size() && !anyWritten; ++i)
            anyWritten = cfg.FSaveEmptyAttr || !attrs[i]->FValueRAW.isEmpty();
        if (!anyWritten)
            return;
    }

    Text(FLine);
    switch (kind) {
    case nSpec: Ascii("<?"); break;
    case nSpecEx: Ascii("<!"); break;
    case nByteData: Ascii("<&"); break;
    case nComment:
        Ascii("<!-- ");
        Text(node.Value());
        Ascii(" -->");
        Text(NL);
        return;
    default: Ascii("<"); break;
    }
    Text(node.FName);

    for (const auto& a : attrs) {
        if (a->FValueRAW.isEmpty() && !cfg.FSaveEmptyAttr)
            continue;
        Ascii(" ");
        Text(a->FName);
        Ascii("=\"");
        Text(a->FValueRAW);
        Ascii("\"");
    }

    if (kind == nSpec)
        Ascii("?>");
    else if (isShort)
        Ascii("/>");
    else
        Ascii(">");

    if (kind == nByteData || kind == nOutputXMLRawData) {
        const QByteArray bytes = node.FByteStream ? node.FByteStream->data() : QByteArray();
        if (kind == nByteData) {
            char len[4];
            qToLittleEndian<quint32>(quint32(bytes.size()), len);
            Raw(len, 4);
        }
        Raw(bytes.constData(), bytes.size());
    } else {
        Text(node.FValueRAW);
    }

    if (hasContent)
        Text(NL);

    if (!node.FCData.isEmpty()) {
        QString c = ReplaceAllNoCase(node.FCData, QStringLiteral("[CDATA["), QStringLiteral("_CDATA_"));
        c = ReplaceAllNoCase(c, QStringLiteral("]]>"), QStringLiteral("__>"));
        Text(FLine);
        Text(cfg.FIndentStr);
        Ascii("<![CDATA[");
        Text(c);
        Ascii("]]>");
        Text(NL);
    }

    if (!node.FChildNodeList.empty()) {
        const qsizetype outer = FLine.size();
        FLine.append(cfg.FIndentStr);
        for (const auto& child : node.FChildNodeList)
            Node(*child);
        FLine.truncate(outer);
    }

    if (hasContent)
        Text(FLine);
    if (!isShort && kind != nSpec && kind != nSpecEx) {
        Ascii("</");
        Text(node.FName);
        Ascii(">");
    }
    Text(NL);
}

bool TqvXMLNode::SaveToStream(QIODevice* AStream, TqvXMLBuildConfig BuildConfig, const QString& LineBegin) const
{
    TqvXMLWriter w(AStream, BuildConfig.FUnicode);
    w.Subtree(*this, BuildConfig, LineBegin);
    w.Flush();
    return w.Ok();
}

bool TqvXML::BuildDocument(QIODevice* stream, bool BuildWithoutUnicodeID)
{
    TqvXMLWriter w(stream, FBuildConfig.FUnicode);
    WriteDocument(w, BuildWithoutUnicodeID);
    w.Flush();
    return w.Ok();
}

void TqvXML::WriteDocument(TqvXMLWriter& w, bool BuildWithoutUnicodeID)
{
    bool markWritten = false;
    if (FBuildConfig.FUnicode && !BuildWithoutUnicodeID) {
        w.Raw("\xFF\xFE", 2);
        markWritten = true;
    }
    if (FBuildConfig.FAddInfoNode) {
        TqvXMLNode* info = FXML->NodeByName(QStringLiteral("xml"), 0, true, nSpec, true);
        FXML->MoveToIndex(info, 0);
        info->Attr()
            .AttrByName(QStringLiteral("encoding"), true)
            ->SetValue(markWritten ? QStringLiteral("UTF-16") : QStringLiteral("WINDOWS-1250"));
        info->Attr().AttrByName(QStringLiteral("parser"), true)->SetValue(ParserId());
    }
    w.Document(*FXML, FBuildConfig);
}

bool TqvXML::SaveToStream(QIODevice* AStream, bool BuildWithoutUnicodeID)
{
    return BuildDocument(AStream, BuildWithoutUnicodeID);
}

namespace {
void makeParentDir(const QString& fileName)
{
    // A failure shows when the file is created.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
}
} // namespace

bool TqvXML::SaveToFile(const QString& FileName, bool BuildWithoutUnicodeID)
{
    makeParentDir(FileName);
    QFile f(FileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = BuildDocument(&f, BuildWithoutUnicodeID);
    f.close();
    return ok && f.error() == QFileDevice::NoError;
}

QByteArray TqvXML::SaveToByteArray(bool BuildWithoutUnicodeID)
{
    TqvXMLWriter w(nullptr, FBuildConfig.FUnicode);
    WriteDocument(w, BuildWithoutUnicodeID);
    return w.Take();
}

bool TqvXML::SaveToFile_Buffered(const QString& FileName, bool BuildWithoutUnicodeID)
{
    const QByteArray bytes = SaveToByteArray(BuildWithoutUnicodeID);
    makeParentDir(FileName);
    QFile f(FileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool ok = f.write(bytes) == bytes.size();
    f.close();
    return ok && f.error() == QFileDevice::NoError;
}

QString TqvXML::SaveToString(bool BuildWithoutUnicodeID)
{
    const QByteArray bytes = SaveToByteArray(BuildWithoutUnicodeID);
    // ANSI output is not UTF-16; give its text rather than a misread of its bytes.
    if (!FBuildConfig.FUnicode)
        return platform::FromAnsi(bytes);
    QString s(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));
    return s;
}
