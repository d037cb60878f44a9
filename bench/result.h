#pragma once
// One figure of a benchmark as a line that ./benchmark gathers into its table:
//   RESULT <figure> <value> <baseline> <ratio> <goal> <met>
// (no blanks inside a field; "-" where a figure has no baseline or ratio).
#include <QString>
#include <cmath>
#include <cstdio>

namespace bench {

inline void printResult(const char* figure, const QString& value, const QString& baseline,
                        double ratio, const QString& goal, bool met) {
    const QString r = std::isfinite(ratio) ? QString::number(ratio, 'f', 2) : QStringLiteral("-");
    std::printf("RESULT %s %s %s %s %s %s\n", figure, qPrintable(value),
                qPrintable(baseline.isEmpty() ? QStringLiteral("-") : baseline), qPrintable(r),
                qPrintable(goal), met ? "yes" : "NO");
    std::fflush(stdout);
}

// A figure measured against a baseline of the same run: the ratio value / baseline
// must stay at most `goal` (or, with `atLeast`, reach it).
inline void printRatio(const char* figure, double value, double baseline, const char* unit,
                       double goal, bool atLeast = false, int decimals = 0) {
    const double ratio = baseline > 0 ? value / baseline : NAN;
    const bool met = std::isfinite(ratio) && (atLeast ? ratio >= goal : ratio <= goal);
    printResult(figure, QString::number(value, 'f', decimals) + QLatin1String(unit),
                QString::number(baseline, 'f', decimals) + QLatin1String(unit), ratio,
                QString::fromLatin1(atLeast ? ">=" : "<=") + QString::number(goal), met);
}

}  // namespace bench
