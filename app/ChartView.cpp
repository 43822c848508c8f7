/*
 * Shows one chart in a widget and keeps three things in step with its data: the laid-out shapes,
 * the picture on the screen and the words a screen reader speaks. SetChart() and Clear() store the
 * data, mark the shapes stale, describe the chart and ask for a repaint. The layout itself waits
 * until Shapes() is called, as painting and saving do, and is then reused until the data or the
 * size changes.
 */
#include "ChartView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBuffer>
#include <QLocale>

#include <algorithm>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

namespace {

// A chart is a picture to the eye; to a screen reader it is its title and what it shows in
// words, with the role of a chart.
QAccessibleInterface* ChartAccessible(const QString& className, QObject* object)
{
    // The name must match the class name Q_OBJECT gives the widget, so renaming the class means
    // changing this string. Null leaves the object to Qt's other factories.
    if (className == QLatin1String("TChartView") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Chart);
    return nullptr;
}

QString Summary(const charts::TScatter& c)
{
    int passed = 0, failed = 0, other = 0;
    for (const charts::TPoint& p : c.Points)
        (p.Mark == charts::TMark::Passed ? passed : p.Mark == charts::TMark::Failed ? failed : other)++;
    if (c.Points.isEmpty())
        return QStringLiteral("Brak danych");
    // The range starts from the first point, so an empty chart must have returned before this.
    // Values 3, 1 and 5 give 1 to 5.
    double low = c.Points[0].Y, high = low;
    for (const charts::TPoint& p : c.Points) {
        low = std::min(low, p.Y);
        high = std::max(high, p.Y);
    }
    const QLocale polish(QLocale::Polish);
    QString text = QStringLiteral("Punkty: %1 (zaliczone: %2, niezaliczone: %3, inne: %4); wartości od %5 do %6")
                       .arg(QString::number(c.Points.size()), QString::number(passed), QString::number(failed),
                            QString::number(other), polish.toString(low, 'g', 6), polish.toString(high, 'g', 6));
    QStringList limits;
    for (double l : c.Limits)
        limits << polish.toString(l, 'g', 6);
    if (!limits.isEmpty())
        text += QStringLiteral("; granice: ") + limits.join(QStringLiteral(", "));
    return text;
}

QString Summary(const charts::THistogram& h)
{
    const charts::TBins bins = charts::Bin(h.Values, h.Bins);
    if (bins.Counts.isEmpty())
        return QStringLiteral("Brak danych");
    // Bin i runs from Low + i * Width to Low + (i + 1) * Width: with Low 10 and Width 2, bin 1
    // reads 12–14.
    const QLocale polish(QLocale::Polish);
    QStringList parts;
    for (int i = 0; i < bins.Counts.size(); ++i)
        parts << QStringLiteral("%1–%2: %3")
                     .arg(polish.toString(bins.Low + i * bins.Width, 'g', 4),
                          polish.toString(bins.Low + (i + 1) * bins.Width, 'g', 4), QString::number(bins.Counts[i]));
    return QStringLiteral("Wartości: %1; przedziały %2").arg(QString::number(h.Values.size()), parts.join(QStringLiteral(", ")));
}

} // namespace

TChartView::TChartView(QWidget* parent)
    : QWidget(parent)
{
    // The static initializer runs once in the process, with the first chart made, so further
    // charts do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(ChartAccessible);
        return true;
    }();
    (void)installed;
    setMinimumSize(240, 160);
    // Tells Qt that painting covers the whole widget, so Qt does not clear it first. The white
    // fill in paintEvent() keeps that promise.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::TabFocus); // reachable by the keyboard, so a reader can land on it
    Describe(QString(), QStringLiteral("Brak danych"));
}

void TChartView::Describe(const QString& title, const QString& summary)
{
    // Both send their own change notices to accessibility tools.
    setAccessibleName(title.isEmpty() ? QStringLiteral("Wykres") : title);
    setAccessibleDescription(summary);
}

void TChartView::SetChart(const charts::TScatter& chart)
{
    FChart = chart;
    FStale = true;
    Describe(chart.Title, Summary(chart));
    update();
}

void TChartView::SetChart(const charts::THistogram& chart)
{
    FChart = chart;
    FStale = true;
    Describe(chart.Title, Summary(chart));
    update();
}

void TChartView::Clear()
{
    FChart = std::monostate{};
    FStale = true;
    Describe(QString(), QStringLiteral("Brak danych"));
    update();
}

const charts::TShapes& TChartView::Shapes()
{
    if (FStale) {
        // A widget can have no width or height yet; the layout still gets at least 1 by 1.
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
    // QSaveFile puts the bytes in place at commit(), so a failed or short write leaves an existing
    // file as it was. A picture that gave no bytes counts as a failure too.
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
    // Set before the repaint that follows a resize, which then lays the chart out at the new size.
    FStale = true;
    QWidget::resizeEvent(event);
}
