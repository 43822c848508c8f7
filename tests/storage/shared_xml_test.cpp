/*
 * Exercises the one settings document that the stores of all forms share. GWspolnyXML holds it in
 * memory, a store reads and writes the section named after its form, and the disk is reached
 * through Zapisz, ZapiszNaKoniec or ZapiszDoPliku. Resetuj starts over with a given file, which is
 * loaded at first use, so a key has to be set between the two. The fixture gives each test its own
 * folder, and load() opens the file in a separate document to show what is on disk. Tests for
 * systems other than Windows add interrupted saves, leftover temporary files and the default
 * location.
 */
#include "storage/TQvDataStorageXml.h"

#include "comm/TComPort.h"
#include "platform/Form.h"
#include "xml/qvXML.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A form whose store keeps three properties of its port next to the window's place. The object
// name given here becomes the section name in the document, so two windows with one name share
// their settings.
class Okno : public TFormOf<QWidget> {
public:
    explicit Okno(const QString& name)
    {
        setObjectName(name);
        resize(400, 300);
        move(20, 30);
        cp = new TComPort(this);
        cp->setObjectName("cp");
        InsertComponent(cp);
        store = new TQvDataStorageXml(this);
        store->SetZachowajSkaleFormy(false);
        store->SetWlasciwosci({"cp.BaudRate", "cp.PortData", "cp.Parity"});
    }
    TComPort* cp;
    TQvDataStorageXml* store;
};

// A missing file and an empty one both give an empty array, so a test that depends on the content
// checks for that separately.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Does not create the folder, so it has to exist first. The file is flushed and closed when f goes
// out of scope, before the caller reads it back.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct SharedXml : ::testing::Test {
    QTemporaryDir dir;
    QString file;
    void SetUp() override
    {
        file = dir.filePath("conf/sdtester.xml"); // the folder is made by the save
        GWspolnyXML->Resetuj(file);
    }
    // Lets go of the file while the temporary folder still exists; the folder is removed later,
    // with the fixture object.
    void TearDown() override { GWspolnyXML->Resetuj(QString()); }

    // The file as a fresh document sees it.
    std::unique_ptr<TqvXML> load()
    {
        auto doc = std::make_unique<TqvXML>();
        EXPECT_TRUE(doc->LoadFromFile(file));
        return doc;
    }
};

} // namespace

TEST_F(SharedXml, SharedXml_FirstRunCreatesTheFileWithTheWindowsValues)
{
    EXPECT_EQ(GWspolnyXML->NazwaPliku(), file);
    {
        // The inner block ends the form before the save, so what is written must already be in the
        // shared document.
        Okno form("MainForm");
        form.cp->setBaudRate(57600);
        form.store->CzytajWszystko(TQvStorage::kWszystko); // no file: nothing changes
        EXPECT_EQ(form.cp->BaudRate(), 57600u);
        EXPECT_EQ(form.size(), QSize(400, 300));
        form.store->ZapiszWszystko(TQvStorage::kWszystko);
    }
    EXPECT_FALSE(QFile::exists(file)); // nothing reaches the disk before the end
    ASSERT_TRUE(GWspolnyXML->ZapiszNaKoniec());
    auto doc = load();
    TqvXMLNode* section = doc->NodeByName("MainForm");
    ASSERT_NE(section, nullptr);
    TqvXMLNode* pos = section->NodeByName("FormPos");
    ASSERT_NE(pos, nullptr);
    // The fallback is a null string, so a missing node fails the comparison instead of passing by
    // way of a default.
    EXPECT_EQ(pos->NodeValueDf("Width", QString()), "400");
    EXPECT_EQ(pos->NodeValueDf("Height", QString()), "300");
    EXPECT_EQ(pos->NodeValueDf("Top", QString()), "30");
    EXPECT_EQ(pos->NodeValueDf("Left", QString()), "20");
    EXPECT_EQ(pos->NodeValueDf("State", QString()), "0");
    EXPECT_EQ(pos->NodeValueDf("SkalaFormy", QString()), "100");
    TqvXMLNode* cp = section->NodeByPath("Comp\\cp");
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->NodeValueDf("BaudRate", QString()), "57600");
    EXPECT_EQ(cp->NodeValueDf("PortData", QString()), "COM;1");
    EXPECT_EQ(cp->NodeValueDf("Parity", QString()), "prNone");
    // The variables' node is in the document but, empty, not in the file.
    EXPECT_EQ(section->NodeByName("UserData"), nullptr);
    EXPECT_NE(GWspolnyXML->xml()->NodeByPath("MainForm\\UserData"), nullptr);
}

TEST_F(SharedXml, SharedXml_NamesMatchWithoutRegardToCase)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    // The names differ in case from those of the form and its properties. A case-sensitive lookup
    // would miss them, keep the initial values and add a second section, which the count at the
    // end would show.
    writeAll(file, "<MAINFORM><formpos><WIDTH>444</WIDTH><top>12</top></formpos>"
                   "<COMP><CP><baudrate>19200</baudrate><PARITY>preven</PARITY></CP></COMP></MAINFORM>");
    Okno form("MainForm");
    form.store->CzytajWszystko(TQvStorage::kWszystko);
    EXPECT_EQ(form.width(), 444);
    EXPECT_EQ(form.y(), 12);
    EXPECT_EQ(form.cp->BaudRate(), 19200u);
    EXPECT_EQ(form.cp->Parity(), TComPort::prEven);
    EXPECT_EQ(GWspolnyXML->xml()->Count(), 1); // no second section was made
}

TEST_F(SharedXml, SharedXml_ASectionOnlyReadIsCreated)
{
    Okno dialog("CommFrm");
    dialog.store->CzytajWszystko(TQvStorage::kWszystko);
    TqvXMLNode* section = GWspolnyXML->xml()->NodeByName("CommFrm");
    ASSERT_NE(section, nullptr);
    EXPECT_NE(section->NodeByName("FormPos"), nullptr);
    EXPECT_NE(section->NodeByName("Comp"), nullptr);
    EXPECT_NE(section->NodeByName("UserData"), nullptr);
    // Reading creates the section and its three groups, but no entry for a component whose values
    // were not there.
    EXPECT_EQ(section->NodeByPath("Comp\\cp"), nullptr); // reading makes no value nodes
    ASSERT_TRUE(GWspolnyXML->Zapisz());
    EXPECT_NE(load()->NodeByName("CommFrm"), nullptr);
}

TEST_F(SharedXml, SharedXml_KeyRoundTripKeepsTheLength)
{
    // Has to come before the form below, whose store is the first to use the document.
    TQvDataStorageXml::UstawKlucz("tajny klucz");
    {
        Okno form("MainForm");
        form.cp->setPortData("USB;A1B2;FT232R");
        form.store->ZapiszWszystko(TQvStorage::kWszystko);
    }
    // The unenciphered text of the document, used to compare both the length of the file and the
    // content read back.
    const QByteArray plain = GWspolnyXML->xml()->SaveToByteArray(false);
    ASSERT_TRUE(TQvDataStorageXml::ZapiszDoPliku());
    const QByteArray stored = readAll(file);
    EXPECT_EQ(stored.size(), plain.size());
    EXPECT_NE(stored, plain);
    TqvXML asPlain;
    // The result is left unchecked because parsing enciphered bytes may fail or not; what counts
    // is that the section cannot be found.
    asPlain.LoadFromBuffer(stored);
    EXPECT_EQ(asPlain.NodeByName("MainForm"), nullptr);

    GWspolnyXML->Resetuj(file);
    GWspolnyXML->SetKlucz("tajny klucz");
    Okno again("MainForm");
    again.store->CzytajWszystko(TQvStorage::kWszystko);
    EXPECT_EQ(again.cp->PortData(), "USB;A1B2;FT232R");
    // Comparing the whole document also shows that reading it through a store changed nothing.
    EXPECT_EQ(GWspolnyXML->xml()->SaveToByteArray(false), plain);
}

TEST_F(SharedXml, SharedXml_KeySetAfterFirstUseIsIgnored)
{
    // Asking for the document counts as first use and fixes the way it is stored. A key given
    // afterwards is refused, and load(), which sets none, can read the result.
    GWspolnyXML->xml();
    TQvDataStorageXml::UstawKlucz("za późno");
    EXPECT_TRUE(GWspolnyXML->Klucz().isEmpty());
    Okno form("MainForm");
    form.store->ZapiszWszystko(TQvStorage::kWszystko);
    ASSERT_TRUE(GWspolnyXML->Zapisz());
    EXPECT_NE(load()->NodeByName("MainForm"), nullptr); // plain
}

TEST_F(SharedXml, SharedXml_NothingWrittenWithoutAutoZapisOrWithoutUse)
{
    // Having nothing to write counts as success, and so does a final save that is switched off
    // below. A false result is therefore left to mean a save that failed.
    EXPECT_TRUE(GWspolnyXML->ZapiszNaKoniec()); // never used: no file
    EXPECT_FALSE(QFile::exists(file));
    Okno form("MainForm");
    form.store->ZapiszWszystko(TQvStorage::kWszystko);
    GWspolnyXML->SetAutoZapis(false);
    EXPECT_TRUE(GWspolnyXML->ZapiszNaKoniec());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(TQvDataStorageXml::ZapiszDoPliku()); // on request it still writes
    EXPECT_TRUE(QFile::exists(file));
}

TEST_F(SharedXml, SharedXml_VariableEventsGetTheirNodes)
{
    Okno form("MainForm");
    QString wersja = "1.0";
    // The store is given the address of the string, so the string has to be alive for the calls
    // that save and read variables.
    form.store->DodajZmienna("Wersja", &wersja, 0, tiString);
    QStringList seen;
    // By the time this runs the registered variables are already in the node, which is why Wersja
    // can be read from it as 1.0.
    form.store->OnZapiszZmienne = [&](QObject* s, TqvXML* x, TqvXMLNode* n) {
        seen << QStringLiteral("zapisz %1 %2").arg(n->Name(), n->NodeValueDf("Wersja", QString()));
        EXPECT_EQ(s, form.store);
        EXPECT_EQ(x, GWspolnyXML->xml());
        n->Append("Moje", QStringLiteral("dane"));
    };
    form.store->OnCzytajZmienne = [&](QObject*, TqvXML*, TqvXMLNode* n) { seen << "czytaj " + n->Name(); };
    form.store->ZapiszZmienne();
    EXPECT_EQ(GWspolnyXML->xml()->NodeByName("global"), nullptr); // only made for a global event
    form.store->OnZapiszZmienneGlobal = [&](QObject*, TqvXML*, TqvXMLNode* n) {
        seen << "zapisz global " + n->Name();
        // The second argument creates the node when it is missing.
        n->NodeByName("KodSerwisowy", true)->SetValue("1234");
    };
    form.store->OnCzytajZmienneGlobal = [&](QObject*, TqvXML*, TqvXMLNode* n) {
        seen << "czytaj global " + n->NodeValueDf("KodSerwisowy", QString());
    };
    form.store->ZapiszZmienne();
    form.store->CzytajZmienne();
    // Saving raises the event for the form's own node first and then the global one; reading goes
    // the other way round. The first entry comes from the save made before the global handler was
    // set.
    EXPECT_EQ(seen, QStringList({"zapisz UserData 1.0", "zapisz UserData 1.0", "zapisz global global",
                                 "czytaj global 1234", "czytaj UserData"}));
    // Other code reads a named global value straight from the document.
    EXPECT_EQ(GWspolnyXML->GetGlobalNode()->NodeValueDf("KodSerwisowy", QString()), "1234");
    EXPECT_EQ(form.store->GetDataNode()->NodeValueDf("Moje", QString()), "dane");
    EXPECT_EQ(TQvDataStorageXml::GetSekcjaNode("mainform"), GWspolnyXML->xml()->NodeByName("MainForm"));
}

#ifndef _WIN32
// Runs a save in a child process whose file size is limited (fork, setrlimit).
TEST_F(SharedXml, SharedXml_AFailedSaveLeavesTheOldFileWhole)
{
    {
        Okno form("MainForm");
        form.store->ZapiszWszystko(TQvStorage::kWszystko);
    }
    ASSERT_TRUE(GWspolnyXML->Zapisz());
    const QByteArray old = readAll(file);
    ASSERT_FALSE(old.isEmpty());

    // A much larger document, whose save runs out of room part-way: the process may not
    // write past a few hundred bytes into any file.
    for (int i = 0; i < 200; ++i)
        GWspolnyXML->xml()->NodeByName("Duzo", true)->Append(QStringLiteral("n%1").arg(i), QStringLiteral("wartość %1").arg(i));
    const QByteArray wanted = GWspolnyXML->xml()->SaveToByteArray(false);
    // The new document must exceed the limit of old.size() + 100 set below by a wide margin, or
    // the save would simply succeed.
    ASSERT_GT(wanted.size(), old.size() + 1000);

    // A file size limit applies to a whole process and a lowered hard limit cannot normally be
    // raised again, so the attempt is made in a child and the test process keeps its own limits.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With the signal ignored, a write beyond the limit fails with an error that Zapisz can
        // report; by default the signal would end the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = rlim_t(old.size() + 100);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        // _exit ends the child at once, without running exit handlers or flushing output buffers
        // copied from the parent. The code 3 carries the failure back.
        _exit(GWspolnyXML->Zapisz() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3); // the save reported its failure
    // The old content can survive only if the new text is not written over it in place.
    EXPECT_EQ(readAll(file), old);
    // No half-written file is left beside it either.
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), QStringList({"sdtester.xml"}));

    // Killed in the middle of writing: the old file or the new one, never a mix.
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        std::signal(SIGXFSZ, SIG_DFL); // the write past the limit kills the process
        const rlim_t limit = rlim_t(old.size() + 100);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        // The default action of this signal may dump core, so the core size is set to zero to
        // leave no such file behind.
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        GWspolnyXML->Zapisz();
        _exit(0);
    }
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    // Proves that the child died during the save; had the save returned, _exit(0) would have given
    // a normal end.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readAll(file), old);

    // The children worked on copies of the document, so the one in this process is intact and can
    // still be saved in full.
    ASSERT_TRUE(GWspolnyXML->Zapisz());
    EXPECT_EQ(readAll(file), wanted);
}
#endif

TEST_F(SharedXml, SharedXml_AFileThatDoesNotLoadIsKeptAside)
{
    // The binary row states its length, 16, because the bytes begin with a zero and would
    // otherwise be taken as an empty string.
    const struct { const char* what; QByteArray bytes; } cases[] = {
        {"damaged", QByteArray("<MainForm><FormPos><Width>5")},
        {"binary", QByteArray("\x00\x01\xFF\xFE garbage <<<", 16)},
    };
    for (const auto& c : cases) {
        QFile::remove(file + ".bad");
        QDir().mkpath(QFileInfo(file).absolutePath());
        writeAll(file, c.bytes);
        // Comes after the bad bytes are written, so that the load at first use meets them.
        GWspolnyXML->Resetuj(file);
        Okno form("MainForm");
        form.store->CzytajWszystko(TQvStorage::kWszystko);
        form.store->ZapiszWszystko(TQvStorage::kWszystko);
        ASSERT_TRUE(GWspolnyXML->Zapisz()) << c.what;
        EXPECT_EQ(readAll(file + ".bad"), c.bytes) << c.what;
        EXPECT_NE(load()->NodeByPath("MainForm\\FormPos"), nullptr) << c.what;
        // Only the first save keeps it aside; the file it replaced is its own now.
        writeAll(file + ".bad", "mine");
        // The marker text in the .bad file would be overwritten if this second save put a copy
        // aside again.
        ASSERT_TRUE(GWspolnyXML->Zapisz());
        EXPECT_EQ(readAll(file + ".bad"), "mine") << c.what;
    }

    // Written under another key: kept aside as well.
    GWspolnyXML->Resetuj(file);
    GWspolnyXML->SetKlucz("jeden");
    {
        Okno form("MainForm");
        form.store->ZapiszWszystko(TQvStorage::kWszystko);
    }
    ASSERT_TRUE(GWspolnyXML->Zapisz());
    const QByteArray enciphered = readAll(file);
    QFile::remove(file + ".bad");
    GWspolnyXML->Resetuj(file);
    GWspolnyXML->SetKlucz("drugi");
    // Forces the load under the wrong key, whose failure is what makes the next save keep the old
    // file.
    GWspolnyXML->xml();
    ASSERT_TRUE(GWspolnyXML->Zapisz());
    EXPECT_EQ(readAll(file + ".bad"), enciphered);

    // A file that loads is not copied.
    QFile::remove(file + ".bad");
    // The last save was made under "drugi", so this load succeeds and no copy is due.
    GWspolnyXML->Resetuj(file);
    GWspolnyXML->SetKlucz("drugi");
    GWspolnyXML->xml();
    ASSERT_TRUE(GWspolnyXML->Zapisz());
    EXPECT_FALSE(QFile::exists(file + ".bad"));
}

#ifndef _WIN32
// Symbolic links and the XDG folders are of Linux.
// A save killed half-way leaves its temporary file ("<file>.XXXXXX", six random letters);
// the next start removes it, and nothing else beside the settings file.
TEST_F(SharedXml, SharedXml_TemporaryFilesOfAKilledSaveAreRemovedAtStart)
{
    const QString folder = QFileInfo(file).absolutePath();
    QDir().mkpath(folder);
    writeAll(file, "<MainForm><FormPos><Width>410</Width></FormPos></MainForm>");
    // A name is removed when the file name is followed by a dot and exactly six letters of mixed
    // case. "backup" and "BACKUP" also have six letters but a single case, and so are kept; a
    // digit, a seventh letter, another base name or a missing dot also keeps the file.
    const struct { const char* name; bool removed; } cases[] = {
        {"sdtester.xml.aBcDeF", true},
        {"sdtester.xml.QxwZtk", true},
        {"sdtester.xml.backup", false},  // a copy someone made
        {"sdtester.xml.BACKUP", false},
        {"sdtester.xml.bad", false},
        {"sdtester.xml.aBcDe1", false},
        {"sdtester.xml.aBcDeFg", false},
        {"inny.xml.aBcDeF", false},
        {"sdtester.xmlaBcDeFg", false},
    };
    for (const auto& c : cases)
        writeAll(folder + "/" + c.name, "<MainForm><FormPos><Wid");
    // The link's name fits the pattern of a temporary file, yet it must stay because it is not a
    // regular file.
    QFile::link(folder + "/sdtester.xml.bad", folder + "/sdtester.xml.LiNkEd");
    GWspolnyXML->Resetuj(file);
    ASSERT_NE(GWspolnyXML->xml(), nullptr);
    for (const auto& c : cases)
        EXPECT_EQ(QFile::exists(folder + "/" + c.name), !c.removed) << c.name;
    // isSymLink looks at the link itself, whereas QFile::exists would answer for its target.
    EXPECT_TRUE(QFileInfo(folder + "/sdtester.xml.LiNkEd").isSymLink());
    EXPECT_EQ(GWspolnyXML->xml()->NodeByPath("MainForm\\FormPos\\Width")->Value(), "410");
}

TEST(SharedXmlPlace, SharedXml_FileIsNamedAfterTheProgramInItsConfigFolder)
{
    // The environment belongs to the whole process, so both values are kept and put back at the
    // end.
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", "/srv/konfiguracja");
    EXPECT_EQ(TQvDataStorageXml_WspolnyXML::DomyslnaNazwaPliku(), "/srv/konfiguracja/sdtester/storage_tests.xml");
    qputenv("XDG_CONFIG_HOME", "wzgledna"); // a relative folder does not count
    qputenv("HOME", "/home/ktos");
    EXPECT_EQ(TQvDataStorageXml_WspolnyXML::DomyslnaNazwaPliku(), "/home/ktos/.config/sdtester/storage_tests.xml");
    // An unset variable and a relative folder lead to the same place, .config under the home
    // folder.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TQvDataStorageXml_WspolnyXML::DomyslnaNazwaPliku(), "/home/ktos/.config/sdtester/storage_tests.xml");
    TQvDataStorageXml_WspolnyXML holder;
    EXPECT_EQ(holder.NazwaPliku(), "/home/ktos/.config/sdtester/storage_tests.xml");
    EXPECT_TRUE(holder.AutoZapis());
    // Creating a holder and asking for its file name does not load a document, so the made-up home
    // folder is not touched.
    EXPECT_FALSE(holder.MaDokument());
    qputenv("HOME", oldHome);
    // A null array means the variable was not set at all, which differs from being set to an empty
    // value, so it is removed instead of being set to nothing.
    if (oldXdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldXdg);
}
#endif
