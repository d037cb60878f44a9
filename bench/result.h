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

// A step measured beside the SQL a database engineer would write for the same result, in
// the same run: the step may take at most `factor` times the engineer's time plus `slackMs`
// (what a window adds around a statement). The ratio printed is value / baseline.
inline void printAgainstEngineer(const char* figure, double valueMs, double engineerMs,
                                 double factor = 1.5, double slackMs = 100) {
    const double ratio = engineerMs > 0 ? valueMs / engineerMs : NAN;
    const bool met = valueMs <= factor * engineerMs + slackMs;
    const auto ms = [](double v) {
        return QString::number(v, 'f', v < 10 ? 1 : 0) + QLatin1String("ms");
    };
    printResult(figure, ms(valueMs), ms(engineerMs), ratio,
                QStringLiteral("<=%1x+%2ms").arg(factor).arg(slackMs), met);
}

// A figure with a limit of its own and no baseline.
inline void printLimit(const char* figure, double value, double limit, const char* unit,
                       int decimals = 0) {
    printResult(figure, QString::number(value, 'f', decimals) + QLatin1String(unit), QString(), NAN,
                QStringLiteral("<=") + QString::number(limit) + QLatin1String(unit),
                value <= limit);
}

}  // namespace bench
