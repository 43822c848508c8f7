#pragma once
// A chart on the screen: laid out anew when its data or its size changes, painted from the
// shapes otherwise. Accessibility tools see it as a chart named by its title and described in
// words (how many points, passed and failed, the range and the limits; a histogram's bins). The same shapes are saved as PNG or SVG, so a saved chart is what the
// user saw, at the size it was shown.

#include "app/charts/Chart.h"

#include <QWidget>

#include <variant>

class TChartView : public QWidget {
    Q_OBJECT
public:
    explicit TChartView(QWidget* parent = nullptr);

    void SetChart(const charts::TScatter& chart);
    void SetChart(const charts::THistogram& chart);
    void Clear();

    const charts::TShapes& Shapes();

    // Saves the chart as a picture: ".svg" as SVG text, anything else as PNG. False with
    // `error` set (in Polish) when the file cannot be written.
    bool Save(const QString& path, QString& error);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Describe(const QString& title, const QString& summary);

    std::variant<std::monostate, charts::TScatter, charts::THistogram> FChart;
    charts::TShapes FShapes;
    bool FStale = true;
};
