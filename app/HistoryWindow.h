#pragma once
// "Historia wyników": the runs in the results store, filtered by sequence, unit, verdict and
// dates; a run's steps on a double click; a chosen value over the runs as a chart, each point
// coloured by its run's verdict and the step's limits drawn as lines; a histogram of a run's
// round trips; the chart saved as PNG or SVG and the table as CSV.
//
// The store is read on a thread of its own, so a store of a hundred thousand runs never
// stops the window; a newer question makes the answer to an older one go unused. Nothing is
// kept but what is shown.

#include "app/results/ResultStore.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class TChartView;

// The runs as the table shows them.
class TRunsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRuns(QList<results::TRunRecord> runs);
    const QList<results::TRunRecord>& Runs() const { return FRuns; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The table as CSV (RFC 4180): the header row, then a row per run, CR LF line ends.
    QByteArray Csv() const;

private:
    QString Cell(const results::TRunRecord& run, int column) const;
    QList<results::TRunRecord> FRuns;
};

class THistoryWindow : public QDialog {
    Q_OBJECT
public:
    // `storeUrl` as the settings give it (empty: the default store).
    explicit THistoryWindow(const QString& storeUrl, QWidget* parent = nullptr);
    ~THistoryWindow() override;

    // The filter as the fields give it.
    results::TRunFilter Filter() const;
    // Reads the runs anew with the fields' filter.
    void Reload();

    // For tests and the status line: what the window shows now.
    TRunsModel* Model() const { return FModel; }
    TChartView* ValueChart() const { return FValueChart; }
    TChartView* RoundTripChart() const { return FRoundTrips; }
    QString StatusText() const;
    bool Loading() const { return FPending > 0; }
    // Called on the GUI thread when an answer from the store has been shown.
    std::function<void()> OnShown;

    QLineEdit* SequenceField() const { return FSequence; }
    QLineEdit* UnitField() const { return FUnit; }
    QComboBox* VerdictBox() const { return FVerdict; }
    QComboBox* ValueBox() const { return FValue; }
    QComboBox* AxisBox() const { return FAxis; }
    QTableView* Table() const { return FTable; }

    // Shows the steps of the run in row `row` (what a double click does); the dialog is
    // returned open, not modal.
    QDialog* ShowSteps(int row);
    // The round trips of the run in row `row` in the histogram.
    void ShowRoundTrips(int row);
    void ShowValue();

    bool SaveCsv(const QString& path, QString& error) const;

private:
    struct TMailbox;
    // Shows the answers the reading threads have handed over.
    Q_INVOKABLE void TakeAnswers();
    // Runs `query` with a store opened on a worker thread; `done` gets its outcome on the
    // GUI thread, unless a newer query of the same kind was asked meanwhile.
    template <typename T>
    void Ask(int kind, std::function<bool(results::TResultStore&, T&)> query,
             std::function<void(bool ok, const QString& error, T& answer)> done);
    void SetStatus(const QString& text);
    void SaveChart(TChartView* chart, const QString& name);

    const QString FUrl;
    std::shared_ptr<std::atomic<int>> FGeneration[5];
    std::shared_ptr<TMailbox> FMailbox;
    int FPending = 0;
    TRunsModel* FModel = nullptr;
    QLineEdit* FSequence = nullptr;
    QLineEdit* FUnit = nullptr;
    QComboBox* FVerdict = nullptr;
    QCheckBox* FSinceOn = nullptr;
    QCheckBox* FUntilOn = nullptr;
    QLineEdit* FSince = nullptr;
    QLineEdit* FUntil = nullptr;
    QTabWidget* FTabs = nullptr;
    QTableView* FTable = nullptr;
    QComboBox* FValue = nullptr;
    QComboBox* FAxis = nullptr;
    TChartView* FValueChart = nullptr;
    TChartView* FRoundTrips = nullptr;
    QLabel* FStatus = nullptr;
    QLabel* FRoundTripTitle = nullptr;
};
