/*
 * Drives a combo box in a real, active window and checks where its list drops and how large it is,
 * what the item-drawing handler is given, and when the focus events fire. The drop tests open the
 * list, compare the drop window's geometry with the box in screen coordinates and close it again.
 * The draw tests install a recording handler and paint through grab, so the recorded calls can be
 * counted exactly. List heights and row positions rest on the item height of 18 that the shared
 * form helper sets.
 */
#include "comm/dialog/TQvComboBox.h"

#include "QtPrint.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A shown form with one combo box 150 pixels wide at (40, 30), item height 18.
template <class Combo>
class ComboForm {
public:
    // Waits until the form is active, because setFocus gives hasFocus only in an active window. A
    // failure is reported with EXPECT, as the ASSERT macros return a value expression and cannot
    // be used in a constructor.
    ComboForm()
    {
        form.resize(400, 300);
        combo = new Combo(&form);
        combo->setGeometry(40, 30, 150, 24);
        combo->setItemHeight(18);
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // A drop-down is a top-level window whose geometry is in screen coordinates, so the box is
    // mapped to the same system before the two are compared.
    QRect BoxOnScreen() const { return QRect(combo->mapToGlobal(QPoint(0, 0)), combo->size()); }

    QWidget form;
    // Owned by form through the Qt parent link, so it must not be deleted here.
    Combo* combo = nullptr;
};

QString Long(int chars) { return QString(chars, QChar('W')); }

} // namespace

TEST(QvComboBox_Drop, AutomaticWidthFitsTheWidestItemButNeverNarrowsTheBox)
{
    struct Case {
        const char* name;
        QStringList items;
    } const cases[] = {
        {"all items shorter than the box", {"COM1", "COM2"}},
        {"one long item", {"COM1", Long(40), "COM3"}},
        {"the longest item last", {"a", Long(25), Long(50)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboForm<TQvComboBox> f;
        f.combo->addItems(c.items);
        f.combo->setMoveLeft(7); // the automatic width always grows to the right only
        const QFontMetrics fm(f.combo->font());
        // Starts at the box width, so short items leave the expected width at 150. A text 400
        // pixels wide would give 400 + 8 = 408.
        int wanted = f.combo->width();
        for (const QString& s : c.items)
            wanted = std::max(wanted, fm.horizontalAdvance(s) + 8);

        f.combo->showPopup();
        QWidget* drop = f.combo->DropDownWindow();
        ASSERT_NE(drop, nullptr);
        EXPECT_EQ(f.combo->MoveLeft(), 0);
        // With an expected width of 408 the list would stand out 408 - 150 = 258 pixels to the
        // right of the box.
        EXPECT_EQ(f.combo->MoveRight(), wanted - f.combo->width());
        EXPECT_EQ(drop->geometry().left(), f.BoxOnScreen().left());
        EXPECT_EQ(drop->width(), wanted);
        // QRect::bottom() is top + height - 1, so the + 1 means the list touches the box with
        // neither gap nor overlap.
        EXPECT_EQ(drop->geometry().top(), f.BoxOnScreen().bottom() + 1);
        f.combo->hidePopup();
    }
}

TEST(QvComboBox_Drop, HandlerWideningGrowsTheListAndCloseUpRestoresTheBox)
{
    ComboForm<TQvComboBox> f;
    // With the automatic width off, the 60-character item must not widen the list; the last step,
    // {0, 0}, expects exactly the box width in spite of it.
    f.combo->setMoveAuto(false);
    f.combo->addItems({"COM1", Long(60)});
    struct Step {
        // Pixels added on each side of the box: {25, 10} moves the left edge 25 to the left and
        // gives 150 + 25 + 10 = 185 in width.
        int left, right;
    } const steps[] = {{0, 60}, {25, 10}, {0, 0}};
    std::vector<bool> droppedAtEvent;
    int closeUps = 0;
    const Step* current = nullptr;
    f.combo->OnDropDown = [&](QObject* sender) {
        EXPECT_EQ(sender, f.combo);
        // Recorded here and checked after the loop: the event comes before the list counts as
        // dropped, which is why widths set in the handler still apply to this very opening.
        droppedAtEvent.push_back(f.combo->DroppedDown());
        f.combo->setMoveLeft(current->left);
        f.combo->setMoveRight(current->right);
    };
    f.combo->OnCloseUp = [&](QObject*) {
        ++closeUps;
        EXPECT_FALSE(f.combo->DroppedDown());
    };
    const QRect box = f.combo->geometry();
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "MoveLeft " << s.left << ", MoveRight " << s.right);
        // The drop-down handler dereferences this pointer, so it has to be set before showPopup.
        current = &s;
        f.combo->showPopup();
        QWidget* drop = f.combo->DropDownWindow();
        ASSERT_NE(drop, nullptr);
        EXPECT_EQ(drop->geometry().left(), f.BoxOnScreen().left() - s.left);
        EXPECT_EQ(drop->width(), box.width() + s.left + s.right);
        f.combo->hidePopup();
        EXPECT_EQ(f.combo->DropDownWindow(), nullptr);
        // The widening belongs to the list alone; the box itself keeps its place and size after
        // each round.
        EXPECT_EQ(f.combo->geometry(), box);
    }
    EXPECT_EQ(droppedAtEvent, std::vector<bool>(3, false));
    EXPECT_EQ(closeUps, 3);
}

TEST(QvComboBox_Drop, ListIsAsHighAsItsVisibleRows)
{
    struct Case {
        int items;
        int dropDownCount;
        // The smaller of items and dropDownCount, but at least one: 20 items with a count of 12
        // give 12 rows, or 216 pixels, and an empty box still shows one row of 18.
        int rows;
    } const cases[] = {{0, 8, 1}, {1, 8, 1}, {3, 8, 3}, {8, 8, 8}, {20, 8, 8}, {20, 12, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items, DropDownCount " << c.dropDownCount);
        ComboForm<TQvComboBox> f;
        f.combo->setDropDownCount(c.dropDownCount);
        for (int i = 0; i < c.items; ++i)
            f.combo->addItem(QString("COM%1").arg(i + 1));
        f.combo->showPopup();
        QWidget* drop = f.combo->DropDownWindow();
        ASSERT_NE(drop, nullptr);
        ASSERT_TRUE(drop->isVisible());
        // An empty box is measured by the contents of its drop window, a filled one by the
        // viewport of its item view, so that frames are not counted in either case.
        const int listHeight = c.items == 0 ? drop->contentsRect().height()
                                            : f.combo->view()->viewport()->height();
        EXPECT_EQ(listHeight, c.rows * 18);
        EXPECT_EQ(drop->width(), f.combo->width());
        f.combo->hidePopup();
        // The list of an empty box is closed through its own window as well, so that the check
        // below holds for both kinds of list.
        if (c.items == 0)
            drop->close();
        EXPECT_FALSE(f.combo->DroppedDown());
    }
}

TEST(QvComboBox_Drop, EmptyBoxListClosesWithEscapeAndRaisesCloseUp)
{
    ComboForm<TQvComboBox> f;
    int drops = 0, closeUps = 0;
    f.combo->OnDropDown = [&](QObject*) { ++drops; };
    f.combo->OnCloseUp = [&](QObject*) { ++closeUps; };
    f.combo->setFocus();
    // Alt+Down opens the list from the keyboard, which takes the same route as a user and needs
    // the focus set just before.
    QTest::keyClick(f.combo, Qt::Key_Down, Qt::AltModifier);
    QWidget* drop = f.combo->DropDownWindow();
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drops, 1);
    QTest::keyClick(drop, Qt::Key_Escape);
    EXPECT_FALSE(f.combo->DroppedDown());
    EXPECT_EQ(closeUps, 1);
}

TEST(QvComboBox_Drop, ChoosingAnItemClosesTheListWithCloseUp)
{
    ComboForm<TQvComboBox> f;
    f.combo->addItems({"COM1", "COM2", "COM3"});
    int closeUps = 0;
    f.combo->OnCloseUp = [&](QObject*) {
        ++closeUps;
    };
    f.combo->showPopup();
    QAbstractItemView* v = f.combo->view();
    // visualRect answers in viewport coordinates, so the click below goes to the viewport and not
    // to the view. With rows of 18 the third one covers y 36 to 53 and is hit at 44.
    const QRect r = v->visualRect(v->model()->index(2, 0));
    EXPECT_EQ(r.height(), 18);
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(f.combo->currentIndex(), 2);
    EXPECT_FALSE(f.combo->DroppedDown());
    EXPECT_EQ(closeUps, 1);
}

namespace {

// What the item drawing was handed: the index, the rectangle, the state and the canvas.
struct DrawCall {
    int index;
    QRect rect;
    TOwnerDrawComboBox::TOwnerDrawState state;
    // Brush, pen and font are copied before the handler paints anything, so they show how the
    // canvas was prepared for it.
    QColor brush;
    QColor pen;
    QFont font;
};

// Replaces the box's OnDrawItem with a handler that logs the call and fills the item. The log is
// held by reference, so it must exist whenever the box is painted; an invalid fill, the default,
// means the canvas's own brush colour is used.
void Record(TOwnerDrawComboBox* combo, std::vector<DrawCall>& calls, QColor fill = QColor())
{
    combo->OnDrawItem = [&calls, combo, fill](TOwnerDrawComboBox* control, QPainter& canvas, int index,
                                              const QRect& rect, TOwnerDrawComboBox::TOwnerDrawState state) {
        EXPECT_EQ(control, combo);
        calls.push_back({index, rect, state, canvas.brush().color(), canvas.pen().color(), canvas.font()});
        canvas.fillRect(rect, fill.isValid() ? fill : canvas.brush().color());
    };
}

QRect FieldRect(QComboBox* combo)
{
    // Asks the style for the edit field just as a non-editable box would, so the expected
    // rectangle follows the current style instead of fixed numbers.
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = false;
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
}

} // namespace

TEST(QvComboBox_Draw, SelectionFieldIsDrawnOnThePreparedCanvas)
{
    ComboForm<TQvComboBox> f;
    f.combo->addItems({"COM1", "COM2"});
    f.combo->setCurrentIndex(1);
    QFont font = f.combo->font();
    // A size set on the box itself, so that finding 13 on the canvas shows the box's font was
    // passed on.
    font.setPointSize(13);
    f.combo->setFont(font);
    const QPalette pal = f.combo->palette();
    std::vector<DrawCall> calls;
    Record(f.combo, calls);

    f.combo->clearFocus();
    // grab paints the box at once into a pixmap, which makes the expected number of calls exactly
    // one.
    f.combo->grab();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_EQ(calls[0].rect, FieldRect(f.combo));
    EXPECT_TRUE(calls[0].state.contains(TOwnerDrawComboBox::odComboBoxEdit));
    EXPECT_FALSE(calls[0].state.contains(TOwnerDrawComboBox::odSelected));
    EXPECT_FALSE(calls[0].state.contains(TOwnerDrawComboBox::odFocused));
    EXPECT_EQ(calls[0].brush, pal.color(QPalette::Base));
    EXPECT_EQ(calls[0].pen, pal.color(QPalette::Text));
    EXPECT_EQ(calls[0].font.pointSize(), 13);

    // Without clearing, the unfocused call would still be first in the log and the focused checks
    // would read the wrong entry.
    calls.clear();
    f.combo->setFocus();
    ASSERT_TRUE(f.combo->hasFocus());
    f.combo->grab();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].state.contains(TOwnerDrawComboBox::odSelected));
    EXPECT_TRUE(calls[0].state.contains(TOwnerDrawComboBox::odFocused));
    EXPECT_EQ(calls[0].brush, pal.color(QPalette::Highlight));
    EXPECT_EQ(calls[0].pen, pal.color(QPalette::HighlightedText));
}

TEST(QvComboBox_Draw, EmptySelectionFieldIsFilledWithTheBrush)
{
    ComboForm<TQvComboBox> f;
    f.combo->addItems({"COM1"});
    f.combo->setCurrentIndex(-1);
    QPalette pal = f.combo->palette();
    // An unusual colour, so that a match in the pixels can only come from this palette entry.
    pal.setColor(QPalette::Base, QColor(200, 30, 170));
    f.combo->setPalette(pal);
    // The box has the focus here, yet the empty field is expected in the Base colour and not in
    // the highlight.
    f.combo->setFocus();
    std::vector<DrawCall> calls;
    // Green would show in the field if the handler were called for index -1, in addition to the
    // entry in the log.
    Record(f.combo, calls, Qt::green);

    const QImage img = f.combo->grab().toImage();
    EXPECT_TRUE(calls.empty());
    const QRect field = FieldRect(f.combo);
    EXPECT_EQ(img.pixelColor(field.center()), QColor(200, 30, 170));
    EXPECT_EQ(img.pixelColor(field.topLeft()), QColor(200, 30, 170));
}

TEST(QvComboBox_Draw, ListItemsAreDrawnAtTheItemHeightWithTheChosenOneSelected)
{
    ComboForm<TQvComboBox> f;
    f.combo->addItems({"COM1", "COM2", "COM3"});
    f.combo->setCurrentIndex(2);
    std::vector<DrawCall> calls;
    f.combo->showPopup();
    // Installed after the list is open, so painting done while opening it is not logged and the
    // grab of the viewport accounts for the three calls.
    Record(f.combo, calls);
    f.combo->view()->viewport()->grab();
    f.combo->hidePopup();
    ASSERT_EQ(calls.size(), 3u);
    const QPalette pal = f.combo->palette();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].index, i);
        EXPECT_EQ(calls[i].rect.height(), 18);
        // Rows follow each other without spacing, so their tops are 0, 18 and 36.
        EXPECT_EQ(calls[i].rect.top(), 18 * i);
        EXPECT_EQ(calls[i].rect.width(), f.combo->view()->viewport()->width());
        EXPECT_FALSE(calls[i].state.contains(TOwnerDrawComboBox::odComboBoxEdit));
        EXPECT_EQ(calls[i].state.contains(TOwnerDrawComboBox::odSelected), i == 2);
        EXPECT_EQ(calls[i].brush, pal.color(i == 2 ? QPalette::Highlight : QPalette::Base));
    }
}

// The handler fills its whole rectangle with one colour, so any other colour found inside it was
// painted by something else. The plain box under the Windows style is the control case: it must
// leave such pixels, which shows that the count can detect a focus rectangle at all.
TEST(QvComboBox_Draw, NoFocusRectangleUnlessTheHandlerDrawsOne)
{
    struct Case {
        const char* style;
        bool plainBox; // the framework's owner-drawn box, which adds the focus rectangle
        bool focusPixelsExpected;
    } const cases[] = {
        {"Fusion", false, false},
        {"Windows", false, false},
        {"Windows", true, true},
    };
    // The style is shared by the whole application, so its name is kept and set again after the
    // loop for the tests that follow.
    const QString appStyle = QApplication::style()->name();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.style << (c.plainBox ? ", plain box" : ", TQvComboBox"));
        QApplication::setStyle(c.style);
        QWidget form;
        form.resize(300, 100);
        TOwnerDrawComboBox* combo = c.plainBox ? new TOwnerDrawComboBox(&form) : new TQvComboBox(&form);
        combo->setGeometry(20, 20, 150, 24);
        combo->setItemHeight(18);
        combo->addItems({"COM1", "COM2"});
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        combo->setFocus();
        ASSERT_TRUE(combo->hasFocus());
        std::vector<DrawCall> calls;
        const QColor fill(10, 120, 40);
        Record(combo, calls, fill);

        const QImage img = combo->grab().toImage();
        ASSERT_EQ(calls.size(), 1u);
        // A focus rectangle can only be expected on a focused field, so a case without this state
        // would pass for the wrong reason.
        ASSERT_TRUE(calls[0].state.contains(TOwnerDrawComboBox::odFocused));
        int other = 0;
        const QRect field = calls[0].rect;
        for (int y = field.top(); y <= field.bottom(); ++y)
            for (int x = field.left(); x <= field.right(); ++x)
                other += img.pixelColor(x, y) != fill;
        EXPECT_EQ(other > 0, c.focusPixelsExpected) << other << " pixels not drawn by the handler";
    }
    QApplication::setStyle(appStyle);
}

TEST(QvComboBox_Focus, EnterIsRaisedWhenTheBoxGetsTheFocusNotWhenItsListCloses)
{
    QWidget form;
    auto* first = new QComboBox(&form);
    first->setGeometry(10, 10, 100, 24);
    auto* combo = new TQvComboBox(&form);
    combo->setGeometry(10, 40, 100, 24);
    combo->addItems({"COM1", "COM2"});
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The other box takes the focus before the handlers are attached, so both counters start from
    // a box that is not focused.
    first->setFocus();
    int enters = 0, exits = 0;
    combo->OnEnter = [&](QObject* sender) {
        EXPECT_EQ(sender, combo);
        ++enters;
    };
    combo->OnExit = [&](QObject*) { ++exits; };

    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(combo->hasFocus());
    EXPECT_EQ(enters, 1);
    // Opening and closing the list moves the keyboard input away and back again; neither move may
    // count as leaving or entering the box.
    combo->showPopup();
    ASSERT_TRUE(combo->DroppedDown());
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_TRUE(combo->hasFocus());
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(exits, 0);
    first->setFocus();
    EXPECT_EQ(exits, 1);

    // Closed by a click on another control: the box is left once the list has gone.
    combo->setFocus();
    EXPECT_EQ(enters, 2);
    combo->showPopup();
    ASSERT_TRUE(combo->DroppedDown());
    combo->hidePopup();
    first->setFocus();
    // Lets work queued by closing the list run before the counters are read, so a late event would
    // be caught too.
    QCoreApplication::processEvents();
    EXPECT_EQ(exits, 2);
    EXPECT_EQ(enters, 2);
}

TEST(QvComboBox_Drop, ListDropsUpwardsWithoutRoomBelow)
{
    ComboForm<TQvComboBox> f;
    for (int i = 0; i < 8; ++i)
        f.combo->addItem(QString("COM%1").arg(i + 1));
    const QRect avail = f.combo->screen()->availableGeometry();
    // The box ends at 30 + 24 pixels below the form's top, which leaves well under 50 pixels of
    // screen for a list that needs 8 * 18 = 144.
    f.form.move(avail.left() + 10, avail.bottom() - 100);
    QCoreApplication::processEvents();
    const QRect box = f.BoxOnScreen();
    // A window manager may ignore or adjust the move; without this check the test would then fail
    // below with a misleading message.
    ASSERT_GT(box.bottom() + 8 * 18, avail.bottom()) << "the form did not move near the screen's bottom";
    f.combo->showPopup();
    QWidget* drop = f.combo->DropDownWindow();
    ASSERT_NE(drop, nullptr);
    // The mirror of the normal case: the list's last pixel row lies directly above the box's
    // first.
    EXPECT_EQ(drop->geometry().bottom(), box.top() - 1);
    EXPECT_EQ(drop->geometry().left(), box.left());
    EXPECT_EQ(f.combo->view()->viewport()->height(), 8 * 18);
    f.combo->hidePopup();
}
