#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/CategoryPanel.h"
#include "controls/Led.h"
#include "controls/QvLabel.h"
#include "controls/WrapButton.h"
#include "storage/TQvDataStorageXml.h"
#include "QtPrint.h"
#include "SimPort.h"

#include <QApplication>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Window : ::testing::Test {
    // Declared before the window, so the simulated port exists by the time SetUp builds it.
    SimPort sp;
    QTemporaryDir settings; // the window starts as on a first run, and nothing of the user's is read
    std::unique_ptr<TMainForm> form;

    void SetUp() override
    {
        // Fixes the number format, so texts compared below do not depend on the machine's
        // language.
        QLocale::setDefault(QLocale::c());
        // Must come before the window is built; the settings object is shared by the whole program
        // and would otherwise still point at the previous test's file.
        GWspolnyXML->Resetuj(settings.filePath(QStringLiteral("sdtester.xml")));
        form = std::make_unique<TMainForm>();
        // With reconnection off, the port opens only when the window's start or the test itself
        // opens it, so a closed port stays closed while it is checked.
        form->cp->setAutoReconnect(false);
        form->cp->setPortData(QStringLiteral("COM;%1").arg(SimPort::kCom));
        form->Commands().SetTimeLimits(250, 500);
    }
    // The window goes while the simulator and the settings folder, which are members, are still
    // alive.
    void TearDown() override { form.reset(); }

    // Empty lines are dropped, so indexes and counts below are of lines with text. An empty log
    // gives an empty list, where a plain split would give one empty string.
    QStringList logLines() const { return form->mLog->toPlainText().split('\n', Qt::SkipEmptyParts); }

    // Buttons are numbered from 1 and the array from 0: click(14) presses BitBtn[13].
    void click(int number)
    {
        TWrapButton* b = form->BitBtn[number - 1];
        // A button in a collapsed panel is not visible; the check names its number rather than
        // letting the click go nowhere.
        ASSERT_TRUE(b->isVisible()) << number;
        QTest::mouseClick(b, Qt::LeftButton);
    }
};

} // namespace

TEST_F(Window, MainForm_StartsAndOpensThePortOnFirstShow)
{
    EXPECT_EQ(form->windowTitle(), TMainForm::kTitle);
    // Created with the design-time port; the first show refreshes it from the settings in force.
    EXPECT_EQ(form->lPort->text(), "COM1 / 115200 / 8 / 1 / Brak / Brak / Off");
    EXPECT_EQ(form->Label10->text(), "10b");
    EXPECT_TRUE(form->mLog->toPlainText().isEmpty());
    for (TCategoryPanel* p : form->CategoryPanelGroup1->Panels())
        EXPECT_TRUE(p->Collapsed()) << p->Caption().toStdString();
    EXPECT_FALSE(form->cp->Connected()); // nothing is opened before the window shows
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The port opens right after the window's first paint.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }));
    EXPECT_TRUE(form->LedPort->Checked());
    EXPECT_EQ(form->lPort->text(), "COM42 / 115200 / 8 / 1 / Brak / Brak / Off");
    EXPECT_FALSE(form->BitBtn[12]->isVisible()); // the speed test is never offered
    const QSize client = form->centralWidget()->size();
    EXPECT_EQ(client, QSize(818, 491));
}

TEST_F(Window, MainForm_EveryVisibleButtonRunsItsCommand)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->CategoryPanelGroup1->ExpandAll();
    QApplication::processEvents();
    form->VEXA_NazwaPliku->setText("okno.txt");
    form->VEXA_Dane->setText("dane z okna");
    form->VEXA_EE_Dane->setText("EE z okna");

    // The order matters. The file is written, closed, then appended to, so "dane z okna" (11
    // bytes) is there twice: the size is 22b and the read returns the text doubled. A null
    // lastLine means the end of that answer is not compared. Formatting comes last, after
    // everything that needs the file.
    const struct { int button; const char* commandLine; const char* lastLine; } steps[] = {
        {14, "--GetProgVer()", "Data asm:    2024.05.17 09:41:27"},
        {15, "--GetStatus()", "Status pliku: zamknięty"},
        {8, "--DiskFree()", nullptr},
        {2, "--FileOpen(plik = okno.txt, tryb = write)", "Odp: OK"},
        {4, "--FileWrite(dane = dane z okna)", "Odp: OK"},
        {6, "--FileClose()", "Odp: OK"},
        {3, "--FileOpen(plik = okno.txt, tryb = append)", "Odp: OK"},
        {4, "--FileWrite(dane = dane z okna)", "Odp: OK"},
        {6, "--FileClose()", "Odp: OK"},
        {1, "--FileOpen(plik = okno.txt, tryb = read)", "Odp: OK"},
        {7, "--FileSize()", "Wielkość pliku: 22b"},
        {5, "--FileRead(ile = 100)", "Dane (ASCII): dane z oknadane z okna"},
        {6, "--FileClose()", "Odp: OK"},
        {9, "--EE_GetSize()", "Wielkość eeproma: 4 KB (4096 b)"},
        {11, "--EE_Write(dane = EE z okna)", "Odp: OK"},
        {10, "--EE_Read(ile = 20)", nullptr},
        {16, "--SetLed_G()", "Odp: OK"},
        {17, "--SetLed_R()", "Odp: OK"},
        {18, "--SPI(uruchom)", "SPI działa"},
        {19, "--SPI(sprawdź status)", "SPI działa"},
        {20, "--SPI(zatrzynaj)", "SPI nie działa"},
        {12, "--Format()", "Odp: OK"},
    };
    for (const auto& s : steps) {
        // The log is never cleared between steps, so the count taken before the click marks where
        // this command's own lines begin.
        const qsizetype before = logLines().size();
        click(s.button);
        const QStringList added = logLines().mid(before);
        ASSERT_FALSE(added.isEmpty()) << s.button;
        // The first added line is the command as logged, which shows that the button ran the right
        // command with the values typed in the fields.
        EXPECT_EQ(added.first(), QString::fromUtf8(s.commandLine)) << s.button;
        if (s.lastLine) {
            EXPECT_EQ(added.last(), QString::fromUtf8(s.lastLine)) << s.button;
        }
        // Checked for every step, so those without a lastLine still have to get a valid answer.
        EXPECT_FALSE(added.contains("Nieprawidłowa odpowiedź!!!")) << s.button;
    }
    EXPECT_TRUE(logLines().last() == "Odp: OK");
    // The pattern field was left as it started, and 10 matches the "10b" that Label10 shows for
    // it.
    EXPECT_EQ(sp.sim.ledPattern(true).size(), 10u);
    EXPECT_TRUE(sp.boxes.isEmpty());
    // The log follows the newest line by the time the window paints.
    form->repaint();
    EXPECT_EQ(form->mLog->verticalScrollBar()->value(), form->mLog->verticalScrollBar()->maximum());
}

TEST_F(Window, MainForm_LedFollowsThePort)
{
    sp.sim.stop(); // no device behind COM42 yet
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The start-up open comes after the first paint, which may be later than the exposure:
    // its line says it has been tried. (Left pending, it would reopen the port in the middle
    // of the exchange below.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logLines().isEmpty(); }));
    EXPECT_TRUE(logLines().first().startsWith("Port COM42 jest zamknięty: nie ma takiego urządzenia"))
        << logLines().first().toStdString();
    EXPECT_FALSE(form->LedPort->Checked());
    EXPECT_EQ(form->lPort->text(), "COM42 / 115200 / 8 / 1 / Brak / Brak / Off");

    ASSERT_TRUE(sp.replug());
    form->cp->Open();
    ASSERT_TRUE(form->LedPort->Checked()) << form->LedPort->toolTip().toStdString();

    sp.sim.unplug();
    form->BitBtn15Click(); // the next exchange meets the lost device
    EXPECT_FALSE(form->cp->Connected());
    EXPECT_FALSE(form->LedPort->Checked());
    form->BitBtn15Click(); // and the one after finds the port closed
    EXPECT_FALSE(form->cp->Connected());
    EXPECT_FALSE(form->LedPort->Checked());
    EXPECT_EQ(sp.boxes.count("Błąd|Port zamknięty!"), 1) << qPrintable(sp.boxes.join('\n'));
}

TEST_F(Window, MainForm_CommandWithoutDeviceShowsTheBox)
{
    sp.sim.stop();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logLines().isEmpty(); })); // the start-up open was tried
    form->CategoryPanelGroup1->ExpandAll();
    QApplication::processEvents();
    click(15);
    EXPECT_EQ(sp.boxes, QStringList({"Błąd|Port zamknięty!"}));
    // The start-up open said why the port is closed; the command's own lines follow.
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("Port COM42 jest zamknięty: nie ma takiego urządzenia")) << lines[0].toStdString();
    EXPECT_EQ(lines.mid(1), QStringList({"--GetStatus()", "Nieprawidłowa odpowiedź!!!"}));
}

TEST_F(Window, MainForm_LedPatternLengthFollowsTyping)
{
    form->show();
    form->CategoryPanelGroup1->ExpandAll();
    QApplication::processEvents();
    // Two digits make one byte and a lone last digit is not counted: 20 digits give 10, 3 digits
    // give 1, none gives 0.
    const struct { QString text; const char* shown; } cases[] = {
        {QString(20, '1'), "10b"}, {"123", "1b"}, {"", "0b"}};
    for (const auto& c : cases) {
        // Real key presses, so the label has to follow typing. For the empty text keyClicks types
        // nothing, and the Delete is the only change the label can react to.
        form->VEXA_LedyBuf->selectAll();
        QTest::keyClick(form->VEXA_LedyBuf, Qt::Key_Delete);
        QTest::keyClicks(form->VEXA_LedyBuf, c.text);
        EXPECT_EQ(form->Label10->text(), c.shown) << c.text.toStdString();
    }
}

TEST_F(Window, MainForm_PanelsCollapseByClickingTheirHeader)
{
    form->show();
    QApplication::processEvents();
    TCategoryPanel* plik = form->CategoryPanel3;
    // The point is near the panel's top left corner, inside the header, which stays in place when
    // the panel opens; the same point therefore closes it again.
    QTest::mouseClick(plik, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_FALSE(plik->Collapsed());
    EXPECT_EQ(plik->height(), 240);
    EXPECT_TRUE(form->BitBtn[0]->isVisible());
    QTest::mouseClick(plik, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(plik->Collapsed());
    EXPECT_FALSE(form->BitBtn[0]->isVisible());
}

TEST_F(Window, MainForm_HeaderLettersAreNavy)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // What the screen shows of the header, letters on the gray-to-face background.
    const QImage shot = form->QvLabel1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    int navy = 0;
    int darkNotBlue = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c == QColor(0x00, 0x00, 0x80))
                ++navy;
            else if (c.red() < 64 && c.green() < 64 && c.blue() < 100)
                ++darkNotBlue; // black or nearly black letters
        }
    }
    // More than a few stray pixels are required, so the letters must really be drawn in navy.
    EXPECT_GT(navy, 20);
    EXPECT_EQ(darkNotBlue, 0);
}

namespace {

// Notes whether the port was open when the window was painted for the first time.
class FirstPaintProbe : public QObject {
public:
    explicit FirstPaintProbe(TMainForm* form)
        : FForm(form)
    {
    }
    int paints = 0;
    bool openAtFirstPaint = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sees the event before the window handles it, so the port's state is that from
        // before the paint. The counter goes up only for the window's own paint events, and the
        // post-increment makes the test true for the first one alone.
        if (watched == FForm && event->type() == QEvent::Paint && paints++ == 0)
            openAtFirstPaint = FForm->cp->Connected();
        // False lets the event go on to the window, which still has to paint itself.
        return false;
    }

private:
    // Not owned; the probe only looks at the window.
    TMainForm* FForm;
};

} // namespace

TEST_F(Window, MainForm_WindowIsPaintedBeforeThePortOpens)
{
    FirstPaintProbe probe(form.get());
    form->installEventFilter(&probe);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); })) << form->LedPort->toolTip().toStdString();
    form->removeEventFilter(&probe);
    EXPECT_GT(probe.paints, 0);
    EXPECT_FALSE(probe.openAtFirstPaint);
    EXPECT_TRUE(form->LedPort->Checked());
    // The caption is refreshed before the open, as before.
    EXPECT_EQ(form->lPort->text(), "COM42 / 115200 / 8 / 1 / Brak / Brak / Off");

    // Called again later on a window already shown, the port still opens.
    form->cp->Close();
    ASSERT_FALSE(form->cp->Connected());
    form->QvDataStorageXml1AfterCzytajWsz();
    form->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }));
}
