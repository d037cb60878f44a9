/*
 * Carries out the list builds declared in listbuild.h as SQL statements over one Connection, each
 * sent through Run. The hotel and the wellness lists both fill the working table emladr, which
 * NewWorkingTable recreates first. Each imported list keeps its own table: FillImported prepares
 * it and adds lines in place, while ReplaceImported fills a copy and swaps it in. Before each
 * phase, step is called with a Czech label so a caller can show progress. Database exceptions pass
 * through unchanged, except that ReplaceImported drops its copy before rethrowing.
 */
#include "listbuild.h"

#include "database.h"
#include "hotelbuild.h"
#include "importlist.h"
#include "languagetable.h"
#include "listtypes.h"
#include "schema.h"
#include "settings.h"
#include "statement.h"
#include "writeback.h"

namespace listbuild {

namespace {
// The strings in sql are parts of one statement; FillWellness, for example, splits one insert over
// three of them.
void Run(Connection& connection, const QStringList& sql) {
    Query work(connection);
    work.setSql(sql);
    work.execSql();
}

// The table of a list type; the working table for a type that names no list.
QString TableOf(const QString& listType) {
    const QString table = listtype::TableOf(listType);
    return table.isEmpty() ? schema::recipient::emladr : table;
}
}  // namespace

void NewWorkingTable(Connection& connection, const Step& step) {
    step(QStringLiteral("příprava"));
    // The drop comes first, so an emladr left by an earlier build, with its rows or layout, never
    // survives; "if exists" lets the very first run work too.
    Run(connection, {QStringLiteral("drop table if exists emladr")});
    schema::CreateWorkingTable(connection);
}

void FillHotel(Connection& connection, const QString& doData, const Step& step) {
    step(QStringLiteral("výběr hostů"));
    // The type of the hotel table's od column is looked up on each fill and passed to
    // FillStatement together with doData.
    const bool dateColumn =
        hotelbuild::IsDateColumn(connection, schema::hotel::table, schema::hotel::od);
    // With a language table in the settings the list takes the guests of its nationalities,
    // each address with the language of its latest stay.
    const std::optional<mailer::LanguageMap> languages =
        mailer::LanguageMap::fromSettings(SettingsFile());
    Run(connection, hotelbuild::FillStatement(doData, dateColumn,
                                              hotelbuild::NationalityCondition(languages)));
    // Languages are filled only after the insert, since fillFromStays works on the rows already in
    // emladr.
    if (languages) {
        step(QStringLiteral("jazyky hostů"));
        mailer::fillFromStays(connection, *languages, schema::recipient::emladr,
                              schema::hotel::table);
    }
}

void FillWellness(Connection& connection, const Step& step) {
    step(QStringLiteral("výběr předplatitelů"));
    // Each row takes the subscription's email twice, once as the address and once as kemail, with
    // now() as the load time. Grouping by email leaves one row per address, and rows with an empty
    // email never enter.
    Run(connection,
        {QStringLiteral("insert into emladr select id, predplatne_jmeno,predplatne_email, "
                        "predplatne_mbl,"),
         QStringLiteral("\"\" as oznpokoje, predplatne_email, now() from welltab where"),
         QStringLiteral("nechce_infoemail = \"N\" and predplatne_platne = \"A\" and "
                        "predplatne_email <> \"\" group by predplatne_email")});
    // The freshly loaded addresses are accepted as they stand, so the new list starts out without
    // corrections of its own.
    Run(connection, {schema::AcceptAddresses(schema::recipient::emladr)});
}

QString FillImported(Connection& connection, const QString& table, const QStringList* lines,
                     const std::function<void()>& importing, const Step& step) {
    step(QStringLiteral("příprava"));
    Run(connection, {schema::CreateRecipientTable(table, true)});
    {
        // A table that already exists may lack a primary key, so the server's definition text is
        // searched for it with a case-sensitive match.
        Query definition(connection);
        definition.setSql({QStringLiteral("show create table %1").arg(table)});
        definition.open();
        if (!definition.fieldByName(0, QStringLiteral("Create Table"))
                 .contains(QStringLiteral("PRIMARY KEY"), Qt::CaseSensitive)) {
            // The result is closed before the statement that adds the key runs on the same
            // connection.
            definition.close();
            Run(connection, {schema::AddRecipientPrimaryKey(table)});
        }
    }
    // The key on email is ensured before any import, and its notice is returned whether or not
    // lines follow.
    const QString notice = schema::EnsureAddressKey(connection, table);
    if (lines && !lines->isEmpty()) {
        step(QStringLiteral("import"));
        importing();
        ImportLines(connection, table, *lines);
    }
    // This runs even when there are no lines, so the current rows of an existing table are
    // accepted as well.
    Run(connection, {schema::AcceptAddresses(table)});
    return notice;
}

void ReplaceImported(Connection& connection, const QString& table, const QStringList& lines,
                     const Step& step) {
    // Passing no lines readies the table and accepts its rows without importing, so the copy below
    // is made from a table that has both keys.
    FillImported(
        connection, table, nullptr, [] {}, step);
    const QString copy = table + QStringLiteral("_novy");
    const QString old = table + QStringLiteral("_stary");
    step(QStringLiteral("import"));
    // The copy has the table's columns and keys; one left by a failed run goes first.
    Run(connection, {QStringLiteral("drop table if exists %1").arg(QuoteIdentifier(copy))});
    Run(connection, {QStringLiteral("create table %1 like %2")
                         .arg(QuoteIdentifier(copy), QuoteIdentifier(table))});
    try {
        // If the import, the acceptance or the rename throws, the catch below drops the copy and
        // leaves the table under its own name with its rows.
        ImportLines(connection, copy, lines);
        Run(connection, {schema::AcceptAddresses(copy)});
        step(QStringLiteral("výměna seznamu"));
        Run(connection, {QStringLiteral("drop table if exists %1").arg(QuoteIdentifier(old))});
        // Both names change in one step: other programs see the old list or the new one.
        Run(connection,
            {QStringLiteral("rename table %1 to %2, %3 to %1")
                 .arg(QuoteIdentifier(table), QuoteIdentifier(old), QuoteIdentifier(copy))});
    } catch (...) {
        try {
            Run(connection, {QStringLiteral("drop table if exists %1").arg(QuoteIdentifier(copy))});
        } catch (...) {
            // The connection is gone; the next replace drops the copy first.
        }
        throw;
    }
    // The old rows, now under the _stary name, are dropped only after a successful rename; if this
    // drop fails, the drop before the next rename removes them.
    Run(connection, {QStringLiteral("drop table if exists %1").arg(QuoteIdentifier(old))});
}

void EmptyImported(Connection& connection, const QString& table, const Step& step) {
    step(QStringLiteral("mazání seznamu"));
    // A delete, unlike a drop, keeps the table with its columns and keys.
    Run(connection, {QStringLiteral("delete from %1").arg(QuoteIdentifier(table))});
}

void Restore(Connection& connection, const QString& listType) {
    Run(connection, {schema::RestoreAddresses(TableOf(listType))});
}

void Confirm(Connection& connection, const QString& listType, const Step& step) {
    // Imported lists skip the write-back and go straight to acceptance.
    if (!listtype::IsImported(listType)) {
        // Any non-imported type other than hotel writes back to the wellness table.
        const writeback::ResortTable resort =
            listType == listtype::hotel ? writeback::HotelTable() : writeback::WellnessTable();
        step(QStringLiteral("hledání oprav"));
        // With no corrections (n = 0) the acceptance below runs instead; with 3, for example, the
        // label ends in "(3)" after the resort table's name.
        if (const int n = writeback::CountCorrections(connection); n > 0) {
            step(QStringLiteral("zápis oprav do tabulky %1 (%2)").arg(resort.table).arg(n));
            // Confirms the list too.
            writeback::WriteBack(connection, resort);
            return;
        }
    }
    // Nothing to write back: the rows typed in (and for an imported list every address)
    // are accepted.
    step(QStringLiteral("potvrzení seznamu"));
    Run(connection, {schema::AcceptAddresses(TableOf(listType))});
}

}  // namespace listbuild
