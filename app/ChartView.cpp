#include "ChartView.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

TChartView::TChartView(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(240, 160);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TChartView::SetChart(const charts::TScatter& chart)
{
    FChart = chart;
    FStale = true;
    update();
}

void TChartView::SetChart(const charts::THistogram& chart)
{
    FChart = chart;
    FStale = true;
    update();
}

void TChartView::Clear()
{
    FChart = std::monostate{};
    FStale = true;
    update();
}

const charts::TShapes& TChartView::Shapes()
{
    if (FStale) {
        const QSizeF size(std::max(width(), 1), std::max(height(), 1));
        if (const auto* s = std::get_if<charts::TScatter>(&FChart))
            FShapes = charts::Layout(*s, size);
        else if (const auto* h = std::get_if<charts::THistogram>(&FChart))
            FShapes = charts::Layout(*h, size);
        else
            FShapes = charts::Layout(charts::TScatter{}, size);
        FStale = false;
    }
    return FShapes;
}

bool TChartView::Save(const QString& path, QString& error)
{
    const charts::TShapes& shapes = Shapes();
    QByteArray bytes;
    if (QFileInfo(path).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
        bytes = charts::Svg(shapes);
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        charts::Render(shapes).save(&buffer, "PNG");
    }
    QSaveFile file(path);
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("Nie można zapisać wykresu do pliku %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void TChartView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    charts::Paint(painter, Shapes());
}

void TChartView::resizeEvent(QResizeEvent* event)
{
    FStale = true;
    QWidget::resizeEvent(event);
}
