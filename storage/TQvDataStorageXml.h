#pragma once
// The store that forms carry: every value lives in one XML document shared by all stores of
// the process (GWspolnyXML), under a node per section:
//
//   <MainForm>
//     <FormPos> Width Height Top Left State SkalaFormy </FormPos>
//     <Comp> <cp> <BaudRate>115200</BaudRate> ... </cp> ... </Comp>
//     <UserData> one node per registered variable </UserData>
//   </MainForm>
//   <global> whatever the global variable events keep there </global>
//
// Node names match without regard to case; a node is created the first time a store asks for
// it. The document is read from the settings file on first use and written back once, when
// the program ends (main() calls Zapisz after the main window has closed).

#include "TQvStorage.h"

#include <QString>

#include <functional>
#include <memory>

class TqvXML;
class TqvXMLNode;

using TOnDataSaveCzytZap = std::function<void(QObject* Sender, TqvXML* xml, TqvXMLNode* node)>;

class TQvDataStorageXml : public TQvStorage {
    Q_OBJECT
public:
    explicit TQvDataStorageXml(QObject* AOwner);
    ~TQvDataStorageXml() override;

    // After the registered variables were read or written: node is the section's
    // "UserData" node, or for the Global pair the document's "global" node.
    TOnDataSaveCzytZap OnCzytajZmienne;
    TOnDataSaveCzytZap OnZapiszZmienne;
    TOnDataSaveCzytZap OnCzytajZmienneGlobal;
    TOnDataSaveCzytZap OnZapiszZmienneGlobal;

    // The section's node, created when absent (loads the document on first use).
    static TqvXMLNode* GetSekcjaNode(const QString& Sekcja);
    static bool ZapiszDoPliku();
    static void UstawKlucz(const QString& Value);
    TqvXMLNode* GetDataNode();

protected:
    void OdswiezNazwePliku() override;
    bool Otworz(const QString& NazwaPliku, void*& Uchwyt, bool Zapis) override;
    bool WybierzTyp(void* Uchwyt, TTypDanychZap Typ) override;
    void ZapiszWartosc(void* Uchwyt, const QString& Nazwa, const QString& Tekst) override;
    bool CzytajWartosc(void* Uchwyt, const QString& Nazwa, QString& Tekst) override;
    void Zamknij(void* Uchwyt, bool Zapis) override;
    void PoZmiennych(void* Uchwyt, bool Zapis) override;
};

// The process's one settings document and its file.
//
// The file is "<executable name>.xml" in the user's configuration folder for this program
// ($XDG_CONFIG_HOME/sdtester, or ~/.config/sdtester), where the port aliases live too.
// Saving writes a new file and renames it over the old one, so the old file survives a
// failed or interrupted save whole. A file that does not load (damaged, or enciphered under
// another key) is copied to "<file>.bad" before the first save replaces it.
class TQvDataStorageXml_WspolnyXML {
public:
    TQvDataStorageXml_WspolnyXML();
    explicit TQvDataStorageXml_WspolnyXML(const QString& nazwaPliku);
    ~TQvDataStorageXml_WspolnyXML();
    TQvDataStorageXml_WspolnyXML(const TQvDataStorageXml_WspolnyXML&) = delete;
    TQvDataStorageXml_WspolnyXML& operator=(const TQvDataStorageXml_WspolnyXML&) = delete;

    // The document, loaded on first use.
    TqvXML* xml();
    // Whether the document has been made (loaded) yet.
    bool MaDokument() const { return FXml != nullptr; }
    QString Klucz() const { return FKlucz; }
    // Takes effect only before the document is first used.
    void SetKlucz(const QString& v);
    QString NazwaPliku() const;
    bool AutoZapis() const { return FAutoZapis; }
    void SetAutoZapis(bool v) { FAutoZapis = v; }

    void Czytaj();
    // The save at the end of the program: Zapisz when AutoZapis is on.
    bool ZapiszNaKoniec() { return FAutoZapis ? Zapisz() : true; }
    // False when the file could not be written (the old file is then left as it was). True
    // also when there was nothing to write because the document was never used.
    bool Zapisz();
    // Why the last save failed, in words for the user; empty after a save that succeeded.
    QString BladZapisu() const { return FBladZapisu; }
    TqvXMLNode* GetNode(const QString& Sekcja, TTypDanychZap typ);
    TqvXMLNode* GetGlobalNode();

    // Forgets the document and the key and moves to another file, as at process start
    // (tests and measurements use it).
    void Resetuj(const QString& nazwaPliku);

    // "<config folder>/sdtester/<executable name>.xml".
    static QString DomyslnaNazwaPliku();

private:
    std::unique_ptr<TqvXML> FXml;
    mutable QString FNazwaPliku;
    QString FKlucz;
    bool FAutoZapis = true;
    bool FNieczytelny = false; // the file exists but did not load
    QString FBladZapisu;
};

extern TQvDataStorageXml_WspolnyXML* const GWspolnyXML;
