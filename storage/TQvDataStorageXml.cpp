#include "TQvDataStorageXml.h"

#include "PropertyPath.h"
#include "crypto/Diamond.h"
#include "platform/CodePage.h"
#include "platform/ConfigHome.h"
#include "xml/qvXML.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <cstdio>
#include <span>

namespace {

TQvDataStorageXml_WspolnyXML gWspolny;

// The state of one pass.
struct TPlik {
    QString Sekcja;
    TTypDanychZap typ = tzKomponenty;
    TqvXMLNode* nBiez = nullptr;
};

QString groupName(TTypDanychZap typ)
{
    switch (typ) {
    case tzUserData: return QStringLiteral("UserData");
    case tzKomponenty: return QStringLiteral("Comp");
    case tzFormPoz: return QStringLiteral("FormPos");
    }
    return QString();
}

QString executableName()
{
    QString path;
    if (QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString name = QFileInfo(path).completeBaseName();
    return name.isEmpty() ? QStringLiteral("sdtester") : name;
}

void cipher(QByteArray& bytes, const QString& key, bool encipher)
{
    auto d = std::make_unique<crypto::TDiamond>();
    d->SetKey(platform::ToAnsi(key));
    std::span<uint8_t> all(reinterpret_cast<uint8_t*>(bytes.data()), size_t(bytes.size()));
    if (encipher)
        d->CFBEncrypt(all);
    else
        d->CFBDecrypt(all);
}

// The reader takes almost anything (a torn file, random bytes) without complaint, so a file
// is judged on its own: the text the reader saw, as well-formed XML with the sections under
// one root. Character references are taken as plain text, as the reader does.
bool wellFormed(const QByteArray& bytes)
{
    QString text;
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE)
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    else
        text = platform::FromAnsi(bytes);
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    if (QStringView(text).mid(start).startsWith(QLatin1String("<?xml"))) {
        const qsizetype end = text.indexOf(QLatin1String("?>"), start);
        if (end < 0)
            return false;
        start = end + 2;
    }
    QString wrapped = QStringLiteral("<r>") + text.mid(start) + QStringLiteral("</r>");
    wrapped.replace(QLatin1String("&#"), QLatin1String("&amp;#"));
    QXmlStreamReader r(wrapped);
    while (!r.atEnd())
        r.readNext();
    return !r.hasError();
}

// A save writes a temporary file beside the settings file and renames it over the file. Where
// the file system cannot make the temporary file unnamed, it is "<file>.XXXXXX", six random
// letters of both cases; a save cut short by a kill leaves it behind. Such files of the
// folder's owner (the user whose settings they are) are removed. A name a person gives a copy ("sdtester.xml.backup") is not of
// that form.
void removeLeftoverTemporaries(const QString& settingsFile)
{
    const QFileInfo settings(settingsFile);
    const QString prefix = settings.fileName() + QLatin1Char('.');
    const QDir dir = settings.absoluteDir();
    const uint folderOwner = QFileInfo(dir.absolutePath()).ownerId();
    const auto entries = dir.entryInfoList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries) {
        const QString tail = e.fileName().mid(prefix.size());
        bool upper = false;
        bool lower = false;
        bool letters = tail.size() == 6;
        for (QChar c : tail) {
            upper = upper || (c >= u'A' && c <= u'Z');
            lower = lower || (c >= u'a' && c <= u'z');
            letters = letters && ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'));
        }
        if (letters && upper && lower && !e.isSymLink() && e.isFile() && e.ownerId() == folderOwner)
            QFile::remove(e.absoluteFilePath());
    }
}

} // namespace

TQvDataStorageXml_WspolnyXML* const GWspolnyXML = &gWspolny;

// ---- the shared document ----

TQvDataStorageXml_WspolnyXML::TQvDataStorageXml_WspolnyXML() = default;

TQvDataStorageXml_WspolnyXML::TQvDataStorageXml_WspolnyXML(const QString& nazwaPliku)
    : FNazwaPliku(nazwaPliku)
{
}

TQvDataStorageXml_WspolnyXML::~TQvDataStorageXml_WspolnyXML() = default;

QString TQvDataStorageXml_WspolnyXML::DomyslnaNazwaPliku()
{
    return platform::SettingsFolder() + QLatin1Char('/') + executableName() + QStringLiteral(".xml");
}

QString TQvDataStorageXml_WspolnyXML::NazwaPliku() const
{
    // Fixed at the first question rather than at construction, which runs before the
    // application object knows the executable's path.
    if (FNazwaPliku.isEmpty())
        FNazwaPliku = DomyslnaNazwaPliku();
    return FNazwaPliku;
}

void TQvDataStorageXml_WspolnyXML::SetKlucz(const QString& v)
{
    if (!FXml)
        FKlucz = v;
}

void TQvDataStorageXml_WspolnyXML::Resetuj(const QString& nazwaPliku)
{
    FXml.reset();
    FNazwaPliku = nazwaPliku;
    FKlucz.clear();
    FAutoZapis = true;
    FNieczytelny = false;
    FBladZapisu.clear();
}

TqvXML* TQvDataStorageXml_WspolnyXML::xml()
{
    if (!FXml)
        Czytaj();
    return FXml.get();
}

void TQvDataStorageXml_WspolnyXML::Czytaj()
{
    if (!FXml)
        FXml = std::make_unique<TqvXML>(false);
    const QString name = NazwaPliku();
    removeLeftoverTemporaries(name);
    if (!QFileInfo::exists(name))
        return;
    QFile f(name);
    QByteArray bytes;
    // A file that is there but cannot be read counts as one that did not load: it is kept
    // aside before a save replaces it, and when that fails it is not replaced.
    bool readable = f.open(QIODevice::ReadOnly);
    if (readable) {
        bytes = f.readAll();
        readable = f.error() == QFileDevice::NoError;
    }
    bool ok = false;
    if (FKlucz.isEmpty()) {
        ok = FXml->LoadFromBuffer(bytes, false, {});
    } else {
        cipher(bytes, FKlucz, false);
        ok = FXml->LoadFromBuffer(bytes, false, {});
    }
    // Whatever loaded is used; the file itself is kept aside before it is replaced.
    FNieczytelny = !readable || !ok || !wellFormed(bytes);
}

bool TQvDataStorageXml_WspolnyXML::Zapisz()
{
    FBladZapisu.clear();
    if (!FXml)
        return true;
    const QString name = NazwaPliku();
    QByteArray bytes = FXml->SaveToByteArray(false);
    if (!FKlucz.isEmpty())
        cipher(bytes, FKlucz, true);

    if (FNieczytelny && QFileInfo::exists(name)) {
        const QString bad = name + QStringLiteral(".bad");
        QFile::remove(bad);
        if (!QFile::copy(name, bad)) {
            FBladZapisu = QStringLiteral("Plik ustawień %1 nie dał się odczytać i nie udało się go zachować jako %2, "
                                         "więc nie został zastąpiony.")
                              .arg(QDir::toNativeSeparators(name), QDir::toNativeSeparators(bad));
            std::fprintf(stderr, "sdtester: settings not saved: %s did not load and could not be kept as %s\n",
                         qPrintable(name), qPrintable(bad));
            return false;
        }
        FNieczytelny = false;
    }

    QDir().mkpath(QFileInfo(name).absolutePath());
    QSaveFile f(name);
    // Unbuffered, so that a short write (a full disk, a file size limit) is seen here: through
    // the buffer it is lost and commit() would put a truncated file in place of the old one.
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const qint64 n = f.write(bytes.constData() + done, bytes.size() - done);
        ok = n > 0;
        done += ok ? n : 0;
    }
    ok = ok && f.commit();
    if (!ok) {
        FBladZapisu = QStringLiteral("Nie udało się zapisać ustawień do pliku %1:\n%2")
                          .arg(QDir::toNativeSeparators(name), f.errorString());
        f.cancelWriting();
        std::fprintf(stderr, "sdtester: settings not saved to %s: %s\n", qPrintable(name),
                     qPrintable(f.errorString()));
    }
    return ok;
}

TqvXMLNode* TQvDataStorageXml_WspolnyXML::GetNode(const QString& Sekcja, TTypDanychZap typ)
{
    TqvXMLNode* section = xml()->NodeByName(Sekcja, true, nNormal);
    return section->NodeByName(groupName(typ), true, nNormal, false);
}

TqvXMLNode* TQvDataStorageXml_WspolnyXML::GetGlobalNode() { return xml()->Nodes(QStringLiteral("global")); }

// ---- the store ----

TQvDataStorageXml::TQvDataStorageXml(QObject* AOwner)
    : TQvStorage(AOwner)
{
    SetPrzesunOknoJesliZaEkranem(true);
}

TQvDataStorageXml::~TQvDataStorageXml() = default;

TqvXMLNode* TQvDataStorageXml::GetSekcjaNode(const QString& Sekcja)
{
    return GWspolnyXML->xml()->NodeByName(Sekcja, true, nNormal);
}

bool TQvDataStorageXml::ZapiszDoPliku() { return GWspolnyXML->Zapisz(); }

void TQvDataStorageXml::UstawKlucz(const QString& Value) { GWspolnyXML->SetKlucz(Value); }

TqvXMLNode* TQvDataStorageXml::GetDataNode() { return GWspolnyXML->GetNode(Sekcja(), tzUserData); }

void TQvDataStorageXml::OdswiezNazwePliku() { FNazwaPliku = GWspolnyXML->NazwaPliku(); }

bool TQvDataStorageXml::Otworz(const QString&, void*& Uchwyt, bool)
{
    auto* plik = new TPlik;
    plik->Sekcja = Sekcja();
    Uchwyt = plik;
    return true;
}

bool TQvDataStorageXml::WybierzTyp(void* Uchwyt, TTypDanychZap Typ)
{
    auto* plik = static_cast<TPlik*>(Uchwyt);
    plik->typ = Typ;
    plik->nBiez = GWspolnyXML->GetNode(plik->Sekcja, Typ);
    return true;
}

void TQvDataStorageXml::ZapiszWartosc(void* Uchwyt, const QString& Nazwa, const QString& Tekst)
{
    auto* plik = static_cast<TPlik*>(Uchwyt);
    if (!plik->nBiez)
        return;
    TqvXMLNode* node = nullptr;
    if (plik->typ == tzKomponenty) {
        QString comp, prop;
        if (!PodzielNazwe(Nazwa, comp, prop))
            return;
        node = plik->nBiez->NodeByName(comp, true, nNormal, false)->NodeByName(prop, true, nNormal, false);
    } else {
        node = plik->nBiez->NodeByName(Nazwa, true, nNormal, false);
    }
    node->SetValue(Tekst);
}

bool TQvDataStorageXml::CzytajWartosc(void* Uchwyt, const QString& Nazwa, QString& Tekst)
{
    auto* plik = static_cast<TPlik*>(Uchwyt);
    if (!plik->nBiez)
        return false;
    TqvXMLNode* node = nullptr;
    if (plik->typ == tzKomponenty) {
        QString comp, prop;
        if (!PodzielNazwe(Nazwa, comp, prop))
            return false;
        TqvXMLNode* c = plik->nBiez->NodeByName(comp, false, nNormal, false);
        node = c ? c->NodeByName(prop, false, nNormal, false) : nullptr;
    } else {
        node = plik->nBiez->NodeByName(Nazwa, false, nNormal, false);
    }
    if (!node)
        return false;
    Tekst = node->Value();
    return true;
}

void TQvDataStorageXml::Zamknij(void* Uchwyt, bool) { delete static_cast<TPlik*>(Uchwyt); }

void TQvDataStorageXml::PoZmiennych(void* Uchwyt, bool Zapis)
{
    auto* plik = static_cast<TPlik*>(Uchwyt);
    if (!plik->nBiez)
        return;
    TqvXML* doc = GWspolnyXML->xml();
    if (Zapis) {
        if (OnZapiszZmienne)
            OnZapiszZmienne(this, doc, plik->nBiez);
        if (OnZapiszZmienneGlobal)
            OnZapiszZmienneGlobal(this, doc, GWspolnyXML->GetGlobalNode());
    } else {
        if (OnCzytajZmienneGlobal)
            OnCzytajZmienneGlobal(this, doc, GWspolnyXML->GetGlobalNode());
        if (OnCzytajZmienne)
            OnCzytajZmienne(this, doc, plik->nBiez);
    }
}
