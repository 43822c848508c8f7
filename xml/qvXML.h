#pragma once
// qvXML: a small, forgiving XML document library for the settings file.
//
// Texts are held in their stored form (ValueRAW: exactly what stands in the file, entity
// references included) and decoded on every read of Value; escaping happens when a value is
// assigned, never when the document is written. Names are compared without regard to case.

#include "platform/PropertyText.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QBuffer;
class QIODevice;

class TqvXML;
class TqvXMLNode;
class TqvXMLArena;
class TqvXMLWriter;

// Stands in for the 80-bit extended type of the original platform; every value is written
// with at most 15 significant digits, which a double keeps exactly.
using TqvExtended = double;

enum TqvXMLNodeType : quint8 {
    nNormal = 0,           // element
    nSpec = 1,             // processing instruction or the "xml" declaration
    nSpecEx = 2,           // markup declaration such as a document type
    nComment = 3,          // comment; its text is the node's value
    nByteData = 4,         // binary block: 32-bit length, then the bytes of ByteStream
    nOutputXMLRawData = 5, // element whose ByteStream is written raw in place of its text
};

// Replaces every occurrence of pattern in text (compared upper-cased, character by
// character) by replacement; the unmatched parts of text are kept as they are.
QString ReplaceAllNoCase(const QString& text, const QString& pattern, const QString& replacement);
// Plain text -> stored form: & < > " ' and the control characters 1..31 as references.
QString XMLEncode(const QString& text);
// Stored form -> plain text; only the references XMLEncode produces are recognised.
QString XMLDecode(const QString& text);

bool XMLTextToBool(const QString& text, bool df);
QString BoolToXMLText(bool value);
qint64 XMLTextToInt(const QString& text, qint64 df);
// Reads under either decimal separator (see ValueExt).
TqvExtended XMLTextToExt(const QString& text, TqvExtended df);
// General number format, 15 significant digits, the locale's decimal separator.
QString ExtToXMLText(TqvExtended value);

// Settings of the writer and reader, kept in the document by value.
struct TqvXMLBuildConfig {
    bool FUnicode = true;       // write UTF-16 (else Windows-1250); the reader sets it from its input
    QString FIndentStr;         // added per nesting level
    QString FNewLineStr;        // line end
    bool FSaveEmptyNode = false;
    bool FSaveEmptyAttr = false;
    bool FUseShortNode = true;  // empty elements as "<a/>"
    bool FTrimData = true;      // reader trims texts
    bool FAddInfoNode = true;   // writer maintains the "xml" declaration node

    TqvXMLBuildConfig() { SetDefaults(); }
    void SetDefaults();

    void SetUnicode(bool v) { FUnicode = v; }
    void SetIndentStr(const QString& v) { FIndentStr = v; }
    void SetNewLineStr(const QString& v) { FNewLineStr = v; }
    void SetSaveEmptyNode(bool v) { FSaveEmptyNode = v; }
    void SetSaveEmptyAttr(bool v) { FSaveEmptyAttr = v; }
    void SetUseShortNode(bool v) { FUseShortNode = v; }
    void SetTrimData(bool v) { FTrimData = v; }
    void SetAddInfoNode(bool v) { FAddInfoNode = v; }
};

// Defaults used by SetDefaults: a tab and CR LF.
extern QString GqvXMLDefaultIndentStr;
extern QString GqvXMLDefaultNewLineStr;

// One attribute. Owned by the TqvXMLAttrs list it is added to; a reference returned by a
// look-up stays owned by that list and is freed with it.
class TqvXMLAttr {
public:
    TqvXMLAttr() = default;
    TqvXMLAttr(const QString& AName, const QString& AValue);
    virtual ~TqvXMLAttr() = default;
    // Those the reader makes share blocks of memory with their neighbours (TqvXMLArena,
    // qvXML.cpp); each is still freed on its own by delete, however it was made.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, TqvXMLArena& arena);
    static void operator delete(void* p, std::size_t size) noexcept;
    static void operator delete(void* p, TqvXMLArena& arena) noexcept;

    const QString& Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    QString Value() const { return XMLDecode(FValueRAW); }
    void SetValue(const QString& v) { FValueRAW = XMLEncode(v); }
    const QString& ValueRAW() const { return FValueRAW; }
    void SetValueRAW(const QString& v) { FValueRAW = v; }

    bool ValueBool() const { return GetValueBoolDf(false); }
    void SetValueBool(bool v) { FValueRAW = BoolToXMLText(v); }
    qint64 ValueInt() const { return GetValueIntDf(0); }
    void SetValueInt(qint64 v) { FValueRAW = QString::number(v); }
    TqvExtended ValueExt() const { return GetValueExtDf(0.0); }
    void SetValueExt(TqvExtended v) { FValueRAW = ExtToXMLText(v); }

    bool GetValueBoolDf(bool df) const { return XMLTextToBool(FValueRAW, df); }
    qint64 GetValueIntDf(qint64 df) const { return XMLTextToInt(FValueRAW, df); }
    TqvExtended GetValueExtDf(TqvExtended df) const { return XMLTextToExt(FValueRAW, df); }
    bool ValueDf(bool df) const { return GetValueBoolDf(df); }
    qint64 ValueDf(qint64 df) const { return GetValueIntDf(df); }
    qint64 ValueDf(int df) const { return GetValueIntDf(df); }
    TqvExtended ValueDf(TqvExtended df) const { return GetValueExtDf(df); }

private:
    friend class TqvXMLParser;
    friend class TqvXMLWriter;
    QString FName;
    QString FValueRAW;
};

// The attributes of a node, in document order. The list owns its attributes: Add hands
// ownership over; Delete, Clear and destruction free them.
class TqvXMLAttrs {
public:
    TqvXMLAttrs() = default;
    virtual ~TqvXMLAttrs() = default;
    TqvXMLAttrs(const TqvXMLAttrs&) = delete;
    TqvXMLAttrs& operator=(const TqvXMLAttrs&) = delete;

    void Clear() { FAttrList.clear(); }
    void Add(TqvXMLAttr* attr);
    void Delete(int index);
    void DeleteByName(const QString& AttrName) { Delete(FindIndex(AttrName, 0)); }
    TqvXMLAttr* Append(const QString& AttrName);
    TqvXMLAttr* Append(const QString& AttrName, const QString& Value);
    TqvXMLAttr* Append(const QString& AttrName, const char* Value) { return Append(AttrName, QString::fromUtf8(Value)); }
    TqvXMLAttr* Append(const QString& AttrName, bool Value);
    TqvXMLAttr* Append(const QString& AttrName, TqvExtended Value);
    TqvXMLAttr* Append(const QString& AttrName, qint64 Value);
    TqvXMLAttr* Append(const QString& AttrName, int Value) { return Append(AttrName, qint64(Value)); }

    int FindIndex(const QString& AttrName, quint32 AttrNumber = 0) const;
    int Count() const { return int(FAttrList.size()); }
    TqvXMLAttr* AttrByName(const QString& AttrName, bool CreateIfNotExists = false);
    TqvXMLAttr* AttrByName(const QString& AttrName, quint32 AttrNumber, bool CreateIfNotExists);
    TqvXMLAttr* AttrByIndex(int index) const;

    bool AttrValueDf(const QString& AttrName, bool df) const;
    qint64 AttrValueDf(const QString& AttrName, qint64 df) const;
    qint64 AttrValueDf(const QString& AttrName, int df) const { return AttrValueDf(AttrName, qint64(df)); }
    TqvExtended AttrValueDf(const QString& AttrName, TqvExtended df) const;
    QString AttrValueDf(const QString& AttrName, const QString& df) const;
    QString AttrValueDf(const QString& AttrName, const char* df) const { return AttrValueDf(AttrName, QString::fromUtf8(df)); }

private:
    friend class TqvXMLParser;
    friend class TqvXMLWriter;
    std::vector<std::unique_ptr<TqvXMLAttr>> FAttrList;
};

// One node of the tree. A node owns its attribute list, its children and its byte stream;
// Add hands ownership of the added node to this node, and Delete, Clear and destruction
// free what they remove. There is no parent link: the tree is navigated downward only, and
// a node must not be added to two parents or to itself.
class TqvXMLNode {
public:
    TqvXMLNode();
    explicit TqvXMLNode(const QString& AName, TqvXMLNodeType ANodeType = nNormal);
    virtual ~TqvXMLNode();
    TqvXMLNode(const TqvXMLNode&) = delete;
    TqvXMLNode& operator=(const TqvXMLNode&) = delete;
    // Those the reader makes share blocks of memory with their neighbours (TqvXMLArena,
    // qvXML.cpp); each is still freed on its own by delete, however it was made.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, TqvXMLArena& arena);
    static void operator delete(void* p, std::size_t size) noexcept;
    static void operator delete(void* p, TqvXMLArena& arena) noexcept;

    TqvXMLAttrs& Attr() { return FqvXMLAttrs; }
    const TqvXMLAttrs& Attr() const { return FqvXMLAttrs; }

    const QString& Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    const QString& CData() const { return FCData; }
    void SetCData(const QString& v) { FCData = v; }
    TqvXMLNodeType NodeType() const { return FNodeType; }
    void SetNodeType(TqvXMLNodeType v) { FNodeType = v; }
    const QString& ValueRAW() const { return FValueRAW; }
    void SetValueRAW(const QString& v) { FValueRAW = v; }
    // Set by the reader when the element's end tag was found.
    bool HasEndTag() const { return FHasEndTag; }

    QString Value() const { return XMLDecode(FValueRAW); }
    void SetValue(const QString& v) { FValueRAW = XMLEncode(v); }
    bool ValueBool() const { return GetValueBoolDf(false); }
    void SetValueBool(bool v) { FValueRAW = BoolToXMLText(v); }
    qint64 ValueInt() const { return GetValueIntDf(0); }
    void SetValueInt(qint64 v) { FValueRAW = QString::number(v); }
    TqvExtended ValueExt() const { return GetValueExtDf(0.0); }
    void SetValueExt(TqvExtended v) { FValueRAW = ExtToXMLText(v); }

    bool GetValueBoolDf(bool df) const { return XMLTextToBool(FValueRAW, df); }
    qint64 GetValueIntDf(qint64 df) const { return XMLTextToInt(FValueRAW, df); }
    TqvExtended GetValueExtDf(TqvExtended df) const { return XMLTextToExt(FValueRAW, df); }
    bool ValueDf(bool df) const { return GetValueBoolDf(df); }
    qint64 ValueDf(qint64 df) const { return GetValueIntDf(df); }
    qint64 ValueDf(int df) const { return GetValueIntDf(df); }
    TqvExtended ValueDf(TqvExtended df) const { return GetValueExtDf(df); }

    // The node's bytes (nByteData, nOutputXMLRawData), open for reading and writing.
    // Owned by the node; made on first use so that ordinary elements stay small.
    QBuffer* ByteStream() const;
    qint64 ByteStreamSize() const;

    void Clear();
    void Add(TqvXMLNode* node);
    void Delete(int index);
    void DeleteByName(const QString& NodeName) { Delete(FindIndex(NodeName, 0, nNormal, false)); }
    void MoveToIndex(TqvXMLNode* nChild, int DestIndex);

    TqvXMLNode* Append(const QString& NodeName, TqvXMLNodeType NodeType = nNormal);
    TqvXMLNode* Append(const QString& NodeName, const QString& Value, TqvXMLNodeType NodeType = nNormal);
    TqvXMLNode* Append(const QString& NodeName, const char* Value, TqvXMLNodeType NodeType = nNormal)
    {
        return Append(NodeName, QString::fromUtf8(Value), NodeType);
    }
    TqvXMLNode* Append(const QString& NodeName, bool Value, TqvXMLNodeType NodeType = nNormal);
    TqvXMLNode* Append(const QString& NodeName, TqvExtended Value, TqvXMLNodeType NodeType = nNormal);
    TqvXMLNode* Append(const QString& NodeName, qint64 Value, TqvXMLNodeType NodeType = nNormal);
    TqvXMLNode* Append(const QString& NodeName, int Value, TqvXMLNodeType NodeType = nNormal)
    {
        return Append(NodeName, qint64(Value), NodeType);
    }

    int FindIndex(const QString& NodeName, quint32 NodeNumber = 0, TqvXMLNodeType NodeType = nNormal,
                  bool CheckNodeType = false) const;
    int FindIndex(const TqvXMLNode* Node) const;
    int Count() const { return int(FChildNodeList.size()); }

    TqvXMLNode* NodeByName(const QString& NodeName, bool CreateIfNotExists = false,
                           TqvXMLNodeType NodeType = nNormal, bool CheckNodeType = false);
    TqvXMLNode* NodeByName(const QString& NodeName, quint32 NodeNumber, bool CreateIfNotExists,
                           TqvXMLNodeType NodeType = nNormal, bool CheckNodeType = false);
    TqvXMLNode* NodeByIndex(int index) const;
    TqvXMLNode* NodeByAttr(const QString& NodeName, const QStringList& AttrNames, const QStringList& AttrValues,
                           bool CreateIfNotExists = false);
    TqvXMLNode* FindNode(const QString& NodeName, const QStringList& AttrNames, const QStringList& AttrValues,
                         bool Recursive);
    TqvXMLNode* NodeByPath(const QString& NodePath, bool CreateIfNotExists = false);

    bool NodeValueDf(const QString& NodeName, bool df);
    qint64 NodeValueDf(const QString& NodeName, qint64 df);
    qint64 NodeValueDf(const QString& NodeName, int df) { return NodeValueDf(NodeName, qint64(df)); }
    TqvExtended NodeValueDf(const QString& NodeName, TqvExtended df);
    QString NodeValueDf(const QString& NodeName, const QString& df);
    QString NodeValueDf(const QString& NodeName, const char* df) { return NodeValueDf(NodeName, QString::fromUtf8(df)); }

    // Object and string-list serialization (qvXMLObject.cpp), with the property texts of
    // platform/PropertyText.h. ReadObject throws EConvertError when a floating-point text
    // does not convert; the properties read before it keep their new values and the rest
    // stay as they were.
    void WriteObject(QObject* obj);
    void ReadObject(QObject* obj);
    void WriteStrings(const QStringList& ss);
    void ReadStrings(QStringList& ss);

    // Writes this node and its subtree; no byte-order mark, no declaration handling.
    // False when the device refused a write.
    bool SaveToStream(QIODevice* AStream, TqvXMLBuildConfig BuildConfig, const QString& LineBegin = QString()) const;

protected:
    std::vector<std::unique_ptr<TqvXMLNode>> FChildNodeList;
    bool FHasEndTag = false;

private:
    friend class TqvXMLParser;
    friend class TqvXMLWriter;
    friend class TqvXML;

    TqvXMLAttrs FqvXMLAttrs;
    QString FName;
    QString FValueRAW;
    QString FCData;
    TqvXMLNodeType FNodeType = nNormal;
    mutable std::unique_ptr<QBuffer> FByteStream;
};

// Called by the reader for every node once it is complete and before it is attached to its
// parent. Setting Discard frees the node and its subtree; setting Stop ends the load.
using TqvXMLOnParseNode = std::function<void(TqvXML* Xml, TqvXMLNode* Node, bool& Discard, bool& Stop)>;

// The document. It owns the root node (MainNode), whose children are the document's
// top-level nodes; the root itself has an empty name and is never written. Node and attribute
// references handed out stay owned by the tree.
class TqvXML {
public:
    explicit TqvXML(bool SettingsForSmallOutput = false);
    virtual ~TqvXML();
    TqvXML(const TqvXML&) = delete;
    TqvXML& operator=(const TqvXML&) = delete;

    TqvXMLNode* MainNode() const { return FXML.get(); }
    bool AllowNoEndTag() const { return FAllowNoEndTag; }
    void SetAllowNoEndTag(bool v) { FAllowNoEndTag = v; }
    const TqvXMLBuildConfig& BuildConfig() const { return FBuildConfig; }
    void SetBuildConfig(const TqvXMLBuildConfig& v) { FBuildConfig = v; }

    bool Unicode() const { return FBuildConfig.FUnicode; }
    void SetUnicode(bool v) { FBuildConfig.FUnicode = v; }
    const QString& IndentStr() const { return FBuildConfig.FIndentStr; }
    void SetIndentStr(const QString& v) { FBuildConfig.FIndentStr = v; }
    const QString& NewLineStr() const { return FBuildConfig.FNewLineStr; }
    void SetNewLineStr(const QString& v) { FBuildConfig.FNewLineStr = v; }
    bool SaveEmptyNode() const { return FBuildConfig.FSaveEmptyNode; }
    void SetSaveEmptyNode(bool v) { FBuildConfig.FSaveEmptyNode = v; }
    bool SaveEmptyAttr() const { return FBuildConfig.FSaveEmptyAttr; }
    void SetSaveEmptyAttr(bool v) { FBuildConfig.FSaveEmptyAttr = v; }
    bool UseShortNode() const { return FBuildConfig.FUseShortNode; }
    void SetUseShortNode(bool v) { FBuildConfig.FUseShortNode = v; }
    bool TrimData() const { return FBuildConfig.FTrimData; }
    void SetTrimData(bool v) { FBuildConfig.FTrimData = v; }

    void Clear() { FXML->Clear(); }
    void Add(TqvXMLNode* node) { FXML->Add(node); }
    void Delete(int index) { FXML->Delete(index); }
    void DeleteByName(const QString& NodeName) { FXML->DeleteByName(NodeName); }
    TqvXMLNode* Append(const QString& NodeName, TqvXMLNodeType NodeType = nNormal) { return FXML->Append(NodeName, NodeType); }
    template <class V>
    TqvXMLNode* Append(const QString& NodeName, const V& Value, TqvXMLNodeType NodeType = nNormal)
    {
        return FXML->Append(NodeName, Value, NodeType);
    }
    int Count() const { return FXML->Count(); }
    TqvXMLNode* NodeByIndex(int index) const { return FXML->NodeByIndex(index); }
    TqvXMLNode* NodeByAttr(const QString& NodeName, const QStringList& AttrNames, const QStringList& AttrValues,
                           bool CreateIfNotExists = false)
    {
        return FXML->NodeByAttr(NodeName, AttrNames, AttrValues, CreateIfNotExists);
    }
    TqvXMLNode* NodeByPath(const QString& NodePath, bool CreateIfNotExists = false)
    {
        return FXML->NodeByPath(NodePath, CreateIfNotExists);
    }
    int FindIndex(const QString& NodeName) const { return FXML->FindIndex(NodeName, 0, nNormal, false); }
    // Any kind matches; NewNodeType is the kind of a node that has to be created.
    TqvXMLNode* NodeByName(const QString& NodeName, bool CreateIfNotExists = false, TqvXMLNodeType NewNodeType = nNormal)
    {
        return FXML->NodeByName(NodeName, CreateIfNotExists, NewNodeType, false);
    }
    // The top-level node of that name, created when absent.
    TqvXMLNode* Nodes(const QString& NodeName) { return FXML->NodeByName(NodeName, true, nNormal, false); }

    // Reading. True when the whole input was read without error; see qvXMLReader.cpp.
    bool LoadFromFile(const QString& FileName, bool ForceUnicodeWithoutID = false, const TqvXMLOnParseNode& AOnParseNode = {});
    bool LoadFromFile_Buffered(const QString& FileName, bool ForceUnicodeWithoutID = false,
                               const TqvXMLOnParseNode& AOnParseNode = {});
    bool LoadFromStream(QIODevice* AStream, bool ForceUnicodeWithoutID = false, const TqvXMLOnParseNode& AOnParseNode = {});
    // Callers pass ForceUnicodeWithoutID true: the string's UTF-16 bytes carry no mark.
    bool LoadFromString(const QString& AString, bool ForceUnicodeWithoutID = true, const TqvXMLOnParseNode& AOnParseNode = {});
    // Parses a whole input buffer (what the loads above end in).
    bool LoadFromBuffer(const QByteArray& Buffer, bool ForceUnicodeWithoutID = false, const TqvXMLOnParseNode& AOnParseNode = {});

    // Writing. False when the file could not be created or a write failed.
    bool SaveToStream(QIODevice* AStream, bool BuildWithoutUnicodeID = false);
    bool SaveToFile(const QString& FileName, bool BuildWithoutUnicodeID = false);
    bool SaveToFile_Buffered(const QString& FileName, bool BuildWithoutUnicodeID = false);
    QString SaveToString(bool BuildWithoutUnicodeID = false);
    // The bytes a save would write.
    QByteArray SaveToByteArray(bool BuildWithoutUnicodeID = false);

    // The identification text written into the declaration's "parser" attribute.
    static QString ParserId();

private:
    bool BuildDocument(QIODevice* stream, bool BuildWithoutUnicodeID);
    void WriteDocument(TqvXMLWriter& w, bool BuildWithoutUnicodeID);

    std::unique_ptr<TqvXMLNode> FXML;
    TqvXMLBuildConfig FBuildConfig;
    bool FAllowNoEndTag = false;
};

// Base of objects that store more than their properties. WriteObject calls SaveToXMLNode and
// ReadObject calls LoadFromXMLNode; the properties follow unless StorePropertiesInXML says no.
class TqvXMLStorageObject : public QObject {
    Q_OBJECT
public:
    explicit TqvXMLStorageObject(QObject* parent = nullptr) : QObject(parent) {}
    virtual bool StorePropertiesInXML() { return true; }
    virtual void SaveToXMLNode(TqvXMLNode* Node) = 0;
    virtual void LoadFromXMLNode(TqvXMLNode* Node) = 0;
};
