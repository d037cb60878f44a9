#pragma once
// Watches an item model while a test uses it: after every change the model announces
// (rows inserted or removed, data changed, a reset), Qt's model tester checks that what
// the model then reports keeps to its promises (row counts, indexes, the rows on either
// side of an insertion or removal). A broken promise is a warning that fails the
// running test function once the test has called failOnModelFaults() (in init()).
#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QTest>
#include <memory>

inline std::unique_ptr<QAbstractItemModelTester> watchModel(QAbstractItemModel* model) {
    return std::make_unique<QAbstractItemModelTester>(
        model, QAbstractItemModelTester::FailureReportingMode::Warning);
}

// The tester's warnings fail the test function that is running (to be called in each
// test function, e.g. from init()).
inline void failOnModelFaults() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^FAIL! ")));
}
