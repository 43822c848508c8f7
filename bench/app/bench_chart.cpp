// A chart of a value over runs as the history window redraws it: 100,000 points laid out and
// painted on an 800 x 500 picture, and the same chart as SVG text. Times are the median of
// repeated redraws (laying out included, as a resize or a new choice of value does it).
//
// Usage: bench_chart [points]      (100000 by default). Runs on the offscreen platform.

#include "app/charts/Chart.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int points = argc > 1 ? std::atoi(argv[1]) : 100000;

    charts::TScatter chart;
    chart.Title = QStringLiteral("read_mbps");
    chart.XIsTime = true;
    chart.Limits = {1.5, 3.0};
    std::mt19937 random(7);
    std::normal_distribution<double> value(2.2, 0.3);
    const double start = 1.79e12;
    for (int i = 0; i < points; ++i) {
        const double v = value(random);
        chart.Points.append({start + i * 26000.0, v,
                             v < 1.5 || v > 3.0 ? charts::TMark::Failed : charts::TMark::Passed});
    }

    using Clock = std::chrono::steady_clock;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    QImage image(800, 500, QImage::Format_RGB32);
    std::vector<double> redraw, svg;
    size_t dots = 0, bytes = 0;
    for (int round = 0; round < 21; ++round) {
        auto t0 = Clock::now();
        const charts::TShapes shapes = charts::Layout(chart, QSizeF(800, 500));
        image.fill(Qt::white);
        QPainter painter(&image);
        charts::Paint(painter, shapes);
        painter.end();
        auto t1 = Clock::now();
        const QByteArray text = charts::Svg(charts::Layout(chart, QSizeF(800, 500)));
        auto t2 = Clock::now();
        redraw.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        svg.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        dots = shapes.Dots.size();
        bytes = text.size();
    }
    std::printf("chart of %d points (%zu dots drawn): redraw %.2f ms, SVG %.2f ms (%zu bytes), medians of 21\n",
                points, dots, median(redraw), median(svg), bytes);
    return 0;
}
