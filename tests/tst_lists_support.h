#pragma once
// Shared set-up of the address list window tests: the program's windows on the private
// test server, a settings file in a temporary program folder, and helpers that drive the
// modal address list window the way a user does.
#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "addresslistwindow.h"
#include "forms.h"
#include "formstorage.h"
#include "gridtyping.h"
#include "helpers.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "modelwatch.h"
#include "profile.h"
#include "programfixture.h"
#include "responder.h"
#include "settings.h"
#include "testdb.h"

namespace liststest {

// The program's windows on the test server, the main window shown (it reads the
// settings), with the toolkit's own look. The grid's model is watched by the model
// tester through every show, search, edit and re-run of the view (failOnModelFaults()).
class Program : public ProgramFixture {
public:
    Program() : ProgramFixture(false) {
        createForms(true);
        gridModel_ = watchModel(Form2->DataSource1);
    }
    static QString ini() { return SettingsFile(); }

private:
    std::unique_ptr<QAbstractItemModelTester> gridModel_;
};

inline void setDoData(const QString& value) {
    profile::writeString(SettingsFile(), QStringLiteral("Resort"), QStringLiteral("DoData"), value);
}

// The date that the address list window restores into its date picker at the next show.
inline void setStoredPickerDate(const QDate& date) {
    profile::writeString(SettingsFile(), QStringLiteral("TForm2"),
                         QStringLiteral("JvDatePickerEdit1_Date"),
                         FormStorage::formatDayNumber(QDateTime(date, QTime(0, 0))));
}

// Presses a main-window button that shows the address list window modally, runs
// `inside` once that window is on screen, and closes it with its close box when
// `inside` left it open. Gives whether the window was shown.
inline bool whileShown(QPushButton* button, const std::function<void()>& inside) {
    ModalDriver driver;
    driver.whenShown(Form2, [&] {
        inside();
        if (Form2->isVisible()) Form2->close();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    return driver.ran() == 1;
}

inline void click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// The grid row of the first row with this name, or -1.
inline int rowOfName(const QString& name) {
    for (int r = 0; r < Form2->DataSource1->rowCount(); ++r) {
        if (Form2->DataSource1->value(r, "jmeno") == name) return r;
    }
    return -1;
}

// Grid row whose email column reads `email` (-1 when none).
inline int rowOf(const QString& email) {
    RecipientModel* m = Form2->DataSource1;
    for (int r = 0; r < m->rowCount(); ++r) {
        if (m->value(r, QStringLiteral("email")) == email) return r;
    }
    return -1;
}

// Types `text` into a cell of the address list window's grid (see TypeIntoGrid).
inline bool typeIntoCell(int row, int column, const QString& text, bool pressEnter = true) {
    return TypeIntoGrid(*Form2->DBGrid1, row, column, text, pressEnter);
}

// Moves the grid's current cell to another row, which posts the row left.
inline void leaveRow(int toRow) {
    Form2->DBGrid1->setCurrentIndex(Form2->DataSource1->index(toRow, 1));
    QCoreApplication::processEvents();
}

inline QString countCaption(int n) {
    return QStringLiteral("Seznam adres vybráno: %1").arg(n);
}

}  // namespace liststest
