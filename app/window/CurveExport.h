#pragma once
// What the window keeps of every run beside its curve, and the files made from
// it and from the chart: the curves as CSV, the chart as PNG or SVG.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "run/Input.h"

QT_FORWARD_DECLARE_CLASS(QGraphicsView)

// A run's stack as read, and its (rho, R) in the order its reflectance.dat got
// them: the numbers themselves, not the chart's rounded logarithms.
struct RunRecord {
    nlayered::Stack stack;
    std::vector<std::pair<long double, long double>> values;
};

// N and each layer's musp/mua/n/thickness as read, on one line. Past
// `maxLayers` layers the rest are counted, not listed.
std::string stackSummary(const nlayered::Stack& stack, std::size_t maxLayers = SIZE_MAX);

struct ExportedCurve {
    int number;  // of the curve and of its run, counted from 1
    std::string colour;
    const RunRecord* record;
};

// One CSV file: a comment line per curve (number, colour, stack), the column
// names, then curve, distance [mm] and R [1/mm^2] per line. Distance and R are
// reflectance.dat's 15-digit fields without their sign blank, so that the
// numbers are exactly those the run wrote.
std::string curvesCsv(const std::vector<ExportedCurve>& curves);

// The view as the picture it shows: "svg" as vector graphics, any other format
// that Qt writes (png, jpg, bmp, ...) as pixels.
QByteArray viewImage(QGraphicsView* view, const QByteArray& format);

// Replaces the contents of `path` with `bytes`. Fails as a run's files fail,
// with the same messages, and with the path as the detail.
void writeWholeFile(const QString& path, const QByteArray& bytes);
