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

// Collects the output in a block and hands it to the device in large pieces; a file written
// piece by piece would otherwise see one write per tag and text.
class TqvXMLWriter {
public:
    TqvXMLWriter(QIODevice* dev, bool unicode) : FDev(dev), FUnicode(unicode) { FBuf.reserve(kBlock); }
    ~TqvXMLWriter() { Flush(); }

    bool Ok() const { return FOk; }

    void Text(QStringView text)
    {
        if (text.isEmpty())
            return;
        if (FUnicode) {
            const qsizetype at = FBuf.size();
            FBuf.resize(at + text.size() * 2);
            char* dst = FBuf.data() + at;
            if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
                std::memcpy(dst, text.utf16(), size_t(text.size()) * 2);
            } else {
                for (qsizetype i = 0; i < text.size(); ++i)
                    qToLittleEndian<quint16>(text[i].unicode(), dst + 2 * i);
            }
        } else {
            for (QChar c : text) {
                const int b = platform::AnsiFromChar(c);
                FBuf.append(char(b < 0 ? '?' : b));
            }
        }
        MaybeFlush();
    }
    void Raw(const char* data, qsizetype n)
    {
        FBuf.append(data, n);
        MaybeFlush();
    }
    void Flush()
    {
        if (FBuf.isEmpty())
            return;
        if (FOk && FDev->write(FBuf) != FBuf.size())
            FOk = false;
        FBuf.clear();
    }

    void Node(const TqvXMLNode& node, const TqvXMLBuildConfig& cfg, const QString& lineBegin);

private:
    static constexpr qsizetype kBlock = 64 * 1024;
    void MaybeFlush()
    {
        if (FBuf.size() >= kBlock)
            Flush();
    }

    QIODevice* FDev;
    bool FUnicode;
    bool FOk = true;
    QByteArray FBuf;
};

void TqvXMLWriter::Node(const TqvXMLNode& node, const TqvXMLBuildConfig& cfg, const QString& lineBegin)
{
    const QString& NL = cfg.FNewLineStr;
    const TqvXMLNodeType kind = node.FNodeType;
    const bool hasContent = !node.FCData.isEmpty() || !node.FChildNodeList.empty();
    // A stored form decodes to an empty text only when it is empty itself.
    const bool isShort = node.FValueRAW.isEmpty() && !hasContent && cfg.FUseShortNode && kind != nByteData &&
                         kind != nOutputXMLRawData;

    const auto& attrs = node.FqvXMLAttrs;
    if (isShort && !cfg.FSaveEmptyNode) {
        bool anyWritten = false;
        for (int i = 0; i < attrs.Count() && !anyWritten; ++i)
            anyWritten = cfg.FSaveEmptyAttr || !attrs.AttrByIndex(i)->ValueRAW().isEmpty();
        if (!anyWritten)
            return;
    }

    Text(lineBegin);
    switch (kind) {
    case nSpec: Text(u"<?"); break;
    case nSpecEx: Text(u"<!"); break;
    case nByteData: Text(u"<&"); break;
    case nComment:
        Text(u"<!-- ");
        Text(node.Value());
        Text(u" -->");
        Text(NL);
        return;
    default: Text(u"<"); break;
    }
    Text(node.FName);

    for (int i = 0; i < attrs.Count(); ++i) {
        const TqvXMLAttr* a = attrs.AttrByIndex(i);
        if (a->ValueRAW().isEmpty() && !cfg.FSaveEmptyAttr)
            continue;
        Text(u" ");
        Text(a->Name());
        Text(u"=\"");
        Text(a->ValueRAW());
        Text(u"\"");
    }

    if (kind == nSpec)
        Text(u"?>");
    else
        Text(isShort ? u"/>" : u">");

    if (kind == nByteData || kind == nOutputXMLRawData) {
        const QByteArray bytes = node.FByteStream ? node.FByteStream->data() : QByteArray();
        if (kind == nByteData) {
            char len[4];
            qToLittleEndian<quint32>(quint32(bytes.size()), len);
            Raw(len, 4);
        }
        if (!bytes.isEmpty())
            Raw(bytes.constData(), bytes.size());
    } else {
        Text(node.FValueRAW);
    }

    if (hasContent)
        Text(NL);

    if (!node.FCData.isEmpty()) {
        QString c = ReplaceAllNoCase(node.FCData, QStringLiteral("[CDATA["), QStringLiteral("_CDATA_"));
        c = ReplaceAllNoCase(c, QStringLiteral("]]>"), QStringLiteral("__>"));
        Text(lineBegin);
        Text(cfg.FIndentStr);
        Text(u"<!");
        Text(u"[CDATA[");
        Text(c);
        Text(u"]]>");
        Text(NL);
    }

    if (!node.FChildNodeList.empty()) {
        const QString inner = lineBegin + cfg.FIndentStr;
        for (const auto& child : node.FChildNodeList)
            Node(*child, cfg, inner);
    }

    if (hasContent)
        Text(lineBegin);
    if (!isShort && kind != nSpec && kind != nSpecEx) {
        Text(u"</");
        Text(node.FName);
        Text(u">");
    }
    Text(NL);
}

bool TqvXMLNode::SaveToStream(QIODevice* AStream, TqvXMLBuildConfig BuildConfig, const QString& LineBegin) const
{
    TqvXMLWriter w(AStream, BuildConfig.FUnicode);
    w.Node(*this, BuildConfig, LineBegin);
    w.Flush();
    return w.Ok();
}

bool TqvXML::BuildDocument(QIODevice* stream, bool BuildWithoutUnicodeID)
{
    TqvXMLWriter w(stream, FBuildConfig.FUnicode);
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
    for (const auto& child : FXML->FChildNodeList)
        w.Node(*child, FBuildConfig, QString());
    w.Flush();
    return w.Ok();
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
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    BuildDocument(&buf, BuildWithoutUnicodeID);
    buf.close();
    return bytes;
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
