/*
 * Builds the panel's labels and unit field once, then rewrites their texts, colours and visibility
 * as it is told. Waiting, running and verdict displays all go through SetState, which keeps the
 * stored state, the verdict and the detail line in step. The identity, the counters and the store
 * note are set on their own, so they outlive a change of state until their own setter is called
 * again. The unit's name travels the other way: Enter is passed on through a callback, and the
 * text stays in the field until it is taken.
 */
#include "StationPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// These style sheets hold colours only, so swapping them leaves the verdict's size and weight, set
// once through its font, as they were.
constexpr char kWaitingStyle[] = "background:#e8e8e8; color:#404040;";
constexpr char kRunningStyle[] = "background:#f2c12e; color:#202020;";
constexpr char kPassedStyle[] = "background:#1f8a2e; color:white;";
constexpr char kFailedStyle[] = "background:#c62218; color:white;";

} // namespace

TStationPanel::TStationPanel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("StationPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(2);

    // The widgets have the panel as parent, so Qt deletes them with it and no destructor is
    // needed.
    FVerdict = new QLabel(this);
    FVerdict->setObjectName(QStringLiteral("StationVerdict"));
    FVerdict->setAlignment(Qt::AlignCenter);
    // Read from across the bench: the verdict's letters are some 2 cm high on a common screen.
    FVerdict->setMinimumHeight(116);
    QFont big = FVerdict->font();
    big.setPixelSize(80);
    big.setBold(true);
    FVerdict->setFont(big);
    layout->addWidget(FVerdict);

    FDetail = new QLabel(this);
    FDetail->setObjectName(QStringLiteral("StationDetail"));
    FDetail->setAlignment(Qt::AlignCenter);
    FDetail->setWordWrap(true);
    QFont medium = FDetail->font();
    medium.setPixelSize(22);
    medium.setBold(true);
    FDetail->setFont(medium);
    layout->addWidget(FDetail);

    QFont plain = font();
    plain.setPixelSize(16);
    FIdentity = new QLabel(this);
    FIdentity->setObjectName(QStringLiteral("StationIdentity"));
    FIdentity->setAlignment(Qt::AlignCenter);
    FIdentity->setFont(plain);
    FIdentity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(FIdentity);

    FStore = new QLabel(this);
    FStore->setObjectName(QStringLiteral("StationStore"));
    FStore->setAlignment(Qt::AlignCenter);
    FStore->setWordWrap(true);
    FStore->setStyleSheet(QStringLiteral("color:#b00000;"));
    // Hidden widgets take no room in the layout, so the line costs no height until there is a note
    // to show.
    FStore->hide();
    layout->addWidget(FStore);

    // The row is made without a parent; addLayout below hands it to the panel's layout, which then
    // owns it.
    auto* row = new QHBoxLayout;
    auto* unitLabel = new QLabel(QStringLiteral("Nr modułu:"), this);
    unitLabel->setFont(plain);
    FUnit = new QLineEdit(this);
    FUnit->setObjectName(QStringLiteral("StationUnit"));
    FUnit->setFont(plain);
    FUnit->setMaxLength(200);
    FUnit->setPlaceholderText(QStringLiteral("opcjonalnie: wpisz lub zeskanuj"));
    unitLabel->setBuddy(FUnit);
    FCounters = new QLabel(this);
    FCounters->setObjectName(QStringLiteral("StationCounters"));
    FCounters->setFont(plain);
    row->addWidget(unitLabel);
    row->addWidget(FUnit, 1);
    row->addSpacing(12);
    row->addWidget(FCounters);
    layout->addLayout(row);

    // The callback is looked up at each Enter, so it may be set after construction or left empty.
    // The text is not passed along and not cleared here: the listener reads it with Unit or
    // TakeUnit.
    connect(FUnit, &QLineEdit::returnPressed, this, [this] {
        if (OnUnitEntered)
            OnUnitEntered();
    });
    // These calls write to the labels, so they must come after all of them exist. They put the
    // panel in a defined state: zero counters, the waiting colours and no sequence name.
    SetCounters(0, 0, 0);
    ShowWaiting(QString());
}

// The one place where FState changes, so the state, colour and texts cannot drift apart. An empty
// detail hides its line instead of leaving a blank one.
void TStationPanel::SetState(TState state, const QString& verdict, const QString& detail)
{
    FState = state;
    const char* style = kWaitingStyle;
    // There is no default branch: a state added to the enum without a case here would show in the
    // waiting colours.
    switch (state) {
    case TState::Waiting:
        break;
    case TState::Running:
        style = kRunningStyle;
        break;
    case TState::Passed:
        style = kPassedStyle;
        break;
    case TState::Failed:
        style = kFailedStyle;
        break;
    }
    FVerdict->setStyleSheet(QString::fromLatin1(style));
    FVerdict->setText(verdict);
    FDetail->setText(detail);
    FDetail->setVisible(!detail.isEmpty());
    // Gives assistive tools verdict and detail as one phrase, for example "NIEZALICZONY: "
    // followed by the failure.
    FVerdict->setAccessibleName(detail.isEmpty() ? verdict : verdict + QStringLiteral(": ") + detail);
}

void TStationPanel::ShowWaiting(const QString& sequenceName)
{
    SetState(TState::Waiting, QStringLiteral("PODŁĄCZ MODUŁ"),
             sequenceName.isEmpty() ? QString() : QStringLiteral("Sekwencja: ") + sequenceName);
}

// Step 3 of 12 reads "Krok 3 z 12". The numbers are shown as given, with no range check, so the
// caller decides whether counting starts at one.
void TStationPanel::ShowRunning(int64_t step, int64_t steps)
{
    SetState(TState::Running, QStringLiteral("W TOKU"),
             QStringLiteral("Krok %1 z %2").arg(QString::number(step), QString::number(steps)));
}

// `firstFailure` is used only for a failed run; a passed one clears the detail left from the last
// step.
void TStationPanel::ShowVerdict(bool passed, const QString& firstFailure)
{
    if (passed)
        SetState(TState::Passed, QStringLiteral("ZALICZONY"), QString());
    else
        SetState(TState::Failed, QStringLiteral("NIEZALICZONY"), firstFailure);
}

// Replaces the whole identity, so a part left empty now disappears even if it was shown before.
// With all four empty the line is hidden.
void TStationPanel::SetIdentity(const QString& programId, const QString& version, const QString& stamp,
                                const QString& serial)
{
    QStringList parts;
    if (!programId.isEmpty())
        parts << QStringLiteral("program: ") + programId;
    if (!version.isEmpty())
        parts << QStringLiteral("wersja: ") + version;
    if (!stamp.isEmpty())
        parts << QStringLiteral("znacznik: ") + stamp;
    if (!serial.isEmpty())
        parts << QStringLiteral("nr seryjny konwertera: ") + serial;
    FIdentity->setText(parts.join(QStringLiteral("   ")));
    FIdentity->setVisible(!parts.isEmpty());
}

void TStationPanel::SetCounters(int64_t runs, int64_t passed, int64_t failed)
{
    FCounters->setText(QStringLiteral("Przebiegi: %1   zaliczone: %2   niezaliczone: %3")
                           .arg(QString::number(runs), QString::number(passed), QString::number(failed)));
}

// An empty note both clears and hides the line. No state change does this, so an old note stays
// until this is called.
void TStationPanel::SetStoreNote(const QString& note)
{
    FStore->setText(note);
    FStore->setVisible(!note.isEmpty());
}

// Blanks around the name are dropped, so a field holding only spaces counts as empty.
QString TStationPanel::Unit() const
{
    return FUnit->text().trimmed();
}

// The name is read before the field is cleared; emptying it keeps one unit's name from being
// carried over to the next.
QString TStationPanel::TakeUnit()
{
    const QString unit = Unit();
    FUnit->clear();
    return unit;
}

QString TStationPanel::VerdictText() const
{
    return FVerdict->text();
}

QString TStationPanel::DetailText() const
{
    return FDetail->text();
}

QString TStationPanel::CountersText() const
{
    return FCounters->text();
}
