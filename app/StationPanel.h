#pragma once
// The verdict panel of the station mode: over the log, large enough to be read from across
// the bench. It shows what the station is doing (waiting for a module, a run under way, the
// last verdict), the module's identity, the first failure in words, and the counters since
// the mode began; under it the "Nr modułu" field takes the unit's name, typed or read by a
// barcode scanner that types the text and Enter.
//
// The panel only shows what it is told; the window decides when runs start and end.

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;

class TStationPanel : public QWidget {
    Q_OBJECT
public:
    enum class TState { Waiting, Running, Passed, Failed };

    explicit TStationPanel(QWidget* parent = nullptr);

    // No module plugged in (or the run ended and the module is still there: the verdict stays).
    void ShowWaiting(const QString& sequenceName);
    void ShowRunning(int64_t step, int64_t steps);
    void ShowVerdict(bool passed, const QString& firstFailure);
    // The module's identity as far as it is known; empty parts are left out.
    void SetIdentity(const QString& programId, const QString& version, const QString& stamp,
                     const QString& serial);
    void SetCounters(int64_t runs, int64_t passed, int64_t failed);
    // A line under the verdict about the results store (empty: nothing to say).
    void SetStoreNote(const QString& note);

    // The unit's name as typed so far; Take gives it and empties the field.
    QString Unit() const;
    QString TakeUnit();
    QLineEdit* UnitField() const { return FUnit; }

    TState State() const { return FState; }
    QString VerdictText() const;
    QString DetailText() const;
    QString CountersText() const;

    // Enter in "Nr modułu": the name is complete (a scanner ends its text with it).
    std::function<void()> OnUnitEntered;

private:
    void SetState(TState state, const QString& verdict, const QString& detail);

    TState FState = TState::Waiting;
    QLabel* FVerdict = nullptr;
    QLabel* FDetail = nullptr;
    QLabel* FIdentity = nullptr;
    QLabel* FStore = nullptr;
    QLabel* FCounters = nullptr;
    QLineEdit* FUnit = nullptr;
};
