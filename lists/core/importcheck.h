#pragma once
// What an import of an address file brings into an imported list besides new addresses:
// the lines whose address the list holds already or the file holds on an earlier line
// (doubled), and the lines whose address no e-mail can go to (invalid), each with its
// line number and why. The lines are imported as they are; the user is told of them.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class Connection;

namespace importcheck {

struct Line {
    int number;      // from 1
    QString text;    // the line as the file holds it
    QString reason;  // why it is listed, in Czech
};

struct Report {
    int lines = 0;
    QList<Line> doubled;
    QList<Line> invalid;
    bool clean() const { return doubled.isEmpty() && invalid.isEmpty(); }
};

// The form in which two addresses count as the same: without blanks, in lower case.
QString Key(const QString& address);
// The addresses of the list's table in Key form; none when the table is missing.
// Throws SqlError.
QSet<QString> AddressesIn(Connection& connection, const QString& table);
// Checks the lines of an address file (name;address) against the addresses already in
// the list (Key form; empty when the list is replaced).
Report Check(const QStringList& lines, const QSet<QString>& inList);
// The sentence after an import that names the counts; empty for a clean report.
QString ReportText(const Report& report, const QString& listName);
// The doubled and invalid lines, one a line: "řádek 4: Jan;jan@x.cz – už je v seznamu".
QStringList ReportLines(const Report& report);

}  // namespace importcheck
