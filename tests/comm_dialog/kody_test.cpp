/*
 * Checks a key catcher that collects the keys typed into a form and hands them over as one string
 * when its stop key comes. Keys enter at the form's window, pass the catcher and the key handler
 * that was there before it, and then reach the focused control. The tests therefore look at three
 * places: the sequences in passes, the codes the earlier handler saw, and the text of the line
 * edit. Catcher and handlers share the form, so a test that needs a fresh catcher deletes the old
 * one first.
 */
#include "comm/dialog/TQvKody.h"
#include "platform/KeyPreview.h"

#include "QtPrint.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A shown form with a focused line edit; keys are typed into the form's window as the
// window system would deliver them.
class KodyTest : public ::testing::Test {
protected:
    // The window must be active before the edit takes the focus, otherwise typed keys might not
    // reach it. A failed wait ends the test here, before its body runs.
    void SetUp() override
    {
        form = std::make_unique<QWidget>();
        auto* lay = new QVBoxLayout(form.get());
        edit = new QLineEdit(form.get());
        lay->addWidget(edit);
        form->resize(200, 80);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        edit->setFocus();
    }

    void Type(const char* keys)
    {
        // The character overload carries the text as well as the key, so 'z' arrives as key Z with
        // the text "z": the catcher reports "Z" while the edit shows "z".
        for (const char* c = keys; *c; ++c)
            QTest::keyClick(form->windowHandle(), *c);
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(form->windowHandle(), key, mods);
    }

    // The catcher with a recorder of its sequences.
    TQvKody* Kody(quint8 stop)
    {
        // Two catchers alive on one form would both write into passes, so a loop that calls this
        // again deletes the previous one first.
        auto* k = new TQvKody(form.get());
        k->setKodKlawiszaStop(stop);
        k->OnEnterPass = [this, k](QObject* sender, const QString& pass) {
            EXPECT_EQ(sender, k);
            passes.push_back(pass);
        };
        return k;
    }

    std::unique_ptr<QWidget> form;
    QLineEdit* edit = nullptr;
    std::vector<QString> passes;
};

} // namespace

TEST_F(KodyTest, Kody_StopKeyEndsTheSequence)
{
    // Letter keys have the code of the upper-case letter, and a stop code also matches the letter
    // 32 below it. With 115, F4 (115) and S (83 + 32 = 115) both end the sequence; with 112 it is
    // P (80 + 32 = 112).
    struct Case {
        const char* name;
        quint8 stop;
        const char* typed;
        Qt::Key stopKey;
        Qt::KeyboardModifiers stopMods;
        QString expected;
    } const cases[] = {
        {"F4 with the dialog's stop code", 115, "ZUGA", Qt::Key_F4, Qt::NoModifier, "ZUGA"},
        {"S with the dialog's stop code", 115, "ZUGA", Qt::Key_S, Qt::NoModifier, "ZUGA"},
        {"lower-case typing", 115, "zuga", Qt::Key_F4, Qt::NoModifier, "ZUGA"},
        {"lower-case s", 115, "zuga", Qt::Key_S, Qt::NoModifier, "ZUGA"},
        {"digits", 115, "a1b2", Qt::Key_F4, Qt::NoModifier, "A1B2"},
        {"Enter with the default stop code", 13, "zuga", Qt::Key_Return, Qt::NoModifier, "ZUGA"},
        {"keypad Enter with the default stop code", 13, "ab", Qt::Key_Enter, Qt::KeypadModifier, "AB"},
        {"F1 (112) folds onto P", 112, "ab", Qt::Key_P, Qt::NoModifier, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        passes.clear();
        TQvKody* k = Kody(c.stop);
        Type(c.typed);
        // Nothing may be reported before the stop key, however many keys came.
        EXPECT_TRUE(passes.empty());
        Press(c.stopKey, c.stopMods);
        ASSERT_EQ(passes.size(), 1u);
        EXPECT_EQ(passes[0], c.expected);
        // The stop key empties the collected text, so the next sequence starts from nothing.
        EXPECT_TRUE(k->Pass().isEmpty());
        // Left alive, this catcher would collect the keys of the next case as well and could
        // report them under its own stop code.
        delete k;
    }
}

TEST_F(KodyTest, Kody_DefaultStopCodeIsEnter)
{
    TQvKody k(form.get());
    EXPECT_EQ(k.KodKlawiszaStop(), 13);
    // Counting the calls matters: the check inside the handler would pass unnoticed if the handler
    // never ran.
    int fired = 0;
    k.OnEnterPass = [&](QObject*, const QString& pass) {
        ++fired;
        EXPECT_EQ(pass, "X");
    };
    Type("x");
    Press(Qt::Key_F4); // 115 is no stop key here: it is collected
    // The code is stored as a character, so F4 adds character 115, a lower-case s, and the text
    // reads "Xs".
    EXPECT_EQ(k.Pass(), QString("X") + QChar(115));
    // Without this the Return below would report "XsX" instead of "X".
    k.CzyscPass();
    Type("x");
    Press(Qt::Key_Return);
    EXPECT_EQ(fired, 1);
}

TEST_F(KodyTest, Kody_StopKeyTwiceGivesASecondEmptySequence)
{
    Kody(115);
    Type("zuga");
    Press(Qt::Key_F4);
    Press(Qt::Key_F4);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0], "ZUGA");
    // The first F4 cleared the text, so the second one reports an empty string; it is neither
    // skipped nor a repeat of "ZUGA".
    EXPECT_EQ(passes[1], "");
}

TEST_F(KodyTest, Kody_EveryOtherKeyIsPartOfTheText)
{
    Kody(115);
    Type("zu");
    Press(Qt::Key_G, Qt::ShiftModifier); // Shift goes down first, as on a keyboard
    Press(Qt::Key_Tab);
    Press(Qt::Key_Left);
    Press(Qt::Key_5, Qt::KeypadModifier);
    Press(Qt::Key_F4);
    ASSERT_EQ(passes.size(), 1u);
    // Keys without text are collected by their code: 16 for Shift, 9 for Tab, 37 for Left. The 5
    // of the keypad comes as 101, not as the character 5.
    const QString expected = QString("ZU") + QChar(16) + "G" + QChar(9) + QChar(37) + QChar(101);
    EXPECT_EQ(passes[0], expected);
}

TEST_F(KodyTest, Kody_FocusedControlStillGetsTheKeys)
{
    Kody(115);
    Type("zuga");
    Press(Qt::Key_S);
    ASSERT_EQ(passes.size(), 1u);
    // S ends the sequence as code 115 and is still typed: the stop key is not taken away from the
    // control.
    EXPECT_EQ(edit->text(), "zugas");
}

TEST_F(KodyTest, Kody_EarlierKeyHandlerGetsEveryKey)
{
    // The key is copied here because the handler gets it by reference.
    struct Seen {
        QObject* sender;
        uint16_t key;
        Qt::KeyboardModifiers shift;
    };
    std::vector<Seen> seen;
    TQvKody* k = Kody(115);
    k->SaveOnKeyDown = [&](QObject* sender, uint16_t& key, Qt::KeyboardModifiers shift) {
        seen.push_back({sender, key, shift});
    };
    Type("zu");
    Press(Qt::Key_F4);
    // Control goes down as a key of its own, so this line makes two calls, 17 and 13. With Z, U
    // and F4 before it that makes five.
    Press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(seen.size(), 5u);
    const uint16_t keys[] = {'Z', 'U', 115, 17, 13};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].sender, form.get());
        EXPECT_EQ(seen[i].key, keys[i]) << i;
    }
    EXPECT_EQ(seen[4].shift, Qt::ControlModifier);
    // The stop code is 115, so the Return is collected like other keys and ends nothing.
    EXPECT_EQ(passes.size(), 1u);
    EXPECT_EQ(edit->text(), "zu");
}

TEST_F(KodyTest, Kody_EarlierHandlerMayKeepAKeyFromTheControl)
{
    TQvKody* k = Kody(115);
    // The handler gets the key by reference; setting it to 0 keeps the key from the edit. The
    // catcher has collected the code before that, so X is missing in the edit but present in
    // Pass().
    k->SaveOnKeyDown = [](QObject*, uint16_t& key, Qt::KeyboardModifiers) {
        if (key == 'X')
            key = 0;
    };
    Type("axb");
    EXPECT_EQ(edit->text(), "ab");
    EXPECT_EQ(k->Pass(), "AXB");
}

TEST_F(KodyTest, Kody_OwnerThatIsNoFormIsNotHooked)
{
    // The owner here is the line edit, not the window around it, so neither of the two handlers
    // may be called.
    TQvKody k(edit);
    int fired = 0;
    k.OnEnterPass = [&](QObject*, const QString&) { ++fired; };
    k.SaveOnKeyDown = [&](QObject*, uint16_t&, Qt::KeyboardModifiers) { ++fired; };
    Type("ab");
    // Return is the default stop key, so a hooked catcher would report "AB" here.
    Press(Qt::Key_Return);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(k.Pass().isEmpty());
    EXPECT_EQ(edit->text(), "ab");
}

// The catcher hooks any form: the key-down handler the form had before stays behind it, gets
// every key, and is the form's handler again once the catcher is gone.
TEST_F(KodyTest, Kody_FormsOwnHandlerIsChainedAndGivenBack)
{
    std::vector<uint16_t> formKeys;
    TKeyPreview* preview = TKeyPreview::Of(form.get());
    ASSERT_NE(preview, nullptr);
    // Set before the catcher is made, because the catcher chains the handler it finds on the form
    // at that time.
    preview->OnKeyDown = [&](QObject* sender, uint16_t& key, Qt::KeyboardModifiers) {
        EXPECT_EQ(sender, form.get());
        formKeys.push_back(key);
        if (key == 'X')
            key = 0; // the form keeps X from the control
    };
    TQvKody* k = Kody(13);
    Type("axb");
    Press(Qt::Key_Return);
    EXPECT_EQ(passes, std::vector<QString>{"AXB"});
    // Deleting the catcher puts the form's handler back, so the keys typed next still reach
    // formKeys but no longer passes.
    delete k;
    Type("cx");
    Press(Qt::Key_Return);
    // Four codes come through the catcher and three directly. X is in both groups, although the
    // handler kept it from the edit both times.
    EXPECT_EQ(formKeys, (std::vector<uint16_t>{'A', 'X', 'B', 13, 'C', 'X', 13}));
    EXPECT_EQ(passes.size(), 1u);
    EXPECT_EQ(edit->text(), "abc");
}

namespace {

// Holds back every key press coming from the window system and delivers a copy of it a
// moment later, as Qt's accessibility bridge does while assistive technology runs.
class HoldAndRepost : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only events from the window system are held back. The posted copy is not spontaneous and
        // passes on its second way through; without this check it would be posted again without
        // end.
        if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) || !event->spontaneous())
            return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        // The event queue takes ownership of the copy and deletes it after delivery.
        QCoreApplication::postEvent(watched, new QKeyEvent(ke->type(), ke->key(), ke->modifiers(), ke->nativeScanCode(),
                                                           ke->nativeVirtualKey(), ke->nativeModifiers(), ke->text(),
                                                           ke->isAutoRepeat(), ke->count()));
        return true;
    }
};

} // namespace

// Each key press is counted once, whether the filter that delivers a key twice was there
// before the catcher or came after it.
TEST_F(KodyTest, Kody_KeyDeliveredTwiceIsCountedOnce)
{
    // Qt calls the event filter installed last first, so the order of installation can decide who
    // sees a key first. Both orders must give the same result.
    for (bool bridgeFirst : {true, false}) {
        SCOPED_TRACE(bridgeFirst ? "bridge first" : "catcher first");
        passes.clear();
        edit->clear();
        HoldAndRepost bridge;
        if (bridgeFirst)
            qApp->installEventFilter(&bridge);
        TQvKody* k = Kody(115);
        if (!bridgeFirst)
            qApp->installEventFilter(&bridge);
        Type("zuga");
        Press(Qt::Key_F4);
        // Delivers the copies still waiting in the queue, so that the results are complete when
        // they are read.
        QApplication::processEvents();
        EXPECT_EQ(passes, std::vector<QString>{"ZUGA"});
        EXPECT_EQ(edit->text(), "zuga");
        qApp->removeEventFilter(&bridge);
        delete k;
    }
}

TEST_F(KodyTest, Kody_KeysOfAnotherWindowAreNotSeen)
{
    // With stop code 13 the Return sent to the other window would report a sequence if the catcher
    // saw it.
    Kody(13);
    QWidget other;
    auto* otherEdit = new QLineEdit(&other);
    other.show();
    otherEdit->setFocus();
    QTest::keyClick(other.windowHandle(), 'a');
    QTest::keyClick(other.windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(passes.empty());
}

TEST_F(KodyTest, Kody_KeysInADroppedListOfTheFormAreSeen)
{
    auto* combo = new QComboBox(form.get());
    combo->addItems({"one", "two"});
    form->layout()->addWidget(combo);
    combo->setFocus();
    Kody(115);
    combo->showPopup();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    // The dropped list is a window of its own, so the keys are sent to its handle and not to the
    // form's. The catcher must still count them as keys of the form.
    QTest::keyClick(popup->windowHandle(), 'z');
    QTest::keyClick(popup->windowHandle(), Qt::Key_F4);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0], "Z");
}

TEST_F(KodyTest, Kody_HandlerMayFreeTheCatcher)
{
    TQvKody* k = Kody(13);
    int after = 0;
    // The stop key runs this before the earlier handler would get its turn, so the catcher is gone
    // in the middle of handling one key and must not touch its own members afterwards.
    k->OnEnterPass = [&](QObject*, const QString&) { delete k; };
    // Called for "a" through the catcher, not for the Return that frees it, and for "b" directly
    // as the form's handler: 1, 1, then 2.
    k->SaveOnKeyDown = [&](QObject*, uint16_t&, Qt::KeyboardModifiers) { ++after; };
    Type("a");
    Press(Qt::Key_Return);
    EXPECT_EQ(after, 1); // the freed catcher calls nothing more
    Type("b");
    EXPECT_EQ(after, 2); // the form's own handler is the form's again
    EXPECT_EQ(edit->text(), "ab");
}
