#include "listbuild.h"

#include "database.h"
#include "hotelbuild.h"
#include "importlist.h"
#include "schema.h"

namespace listbuild {

namespace {
void Run(Connection& connection, const QStringList& sql) {
    Query work(connection);
    work.setSql(sql);
    work.execSql();
}
}  // namespace

void NewWorkingTable(Connection& connection, const Step& step) {
    step(QStringLiteral("příprava"));
    Run(connection, {QStringLiteral("drop table if exists emladr")});
    schema::CreateWorkingTable(connection);
}

void FillHotel(Connection& connection, const QString& doData, const Step& step) {
    step(QStringLiteral("výběr hostů"));
    const bool dateColumn =
        hotelbuild::IsDateColumn(connection, schema::hotel::table, schema::hotel::od);
    Run(connection, hotelbuild::FillStatement(doData, dateColumn));
}

void FillWellness(Connection& connection, const Step& step) {
    step(QStringLiteral("výběr předplatitelů"));
    Run(connection,
        {QStringLiteral("insert into emladr select id, predplatne_jmeno,predplatne_email, "
                        "predplatne_mbl,"),
         QStringLiteral("\"\" as oznpokoje, predplatne_email, now() from welltab where"),
         QStringLiteral("nechce_infoemail = \"N\" and predplatne_platne = \"A\" and "
                        "predplatne_email <> \"\" group by predplatne_email")});
    Run(connection, {schema::AcceptAddresses(schema::recipient::emladr)});
}

QString FillImported(Connection& connection, const QString& table, const QStringList* lines,
                     const std::function<void()>& importing, const Step& step) {
    step(QStringLiteral("příprava"));
    Run(connection, {schema::CreateRecipientTable(table, true)});
    {
        Query definition(connection);
        definition.setSql({QStringLiteral("show create table %1").arg(table)});
        definition.open();
        if (!definition.fieldByName(0, QStringLiteral("Create Table"))
                 .contains(QStringLiteral("PRIMARY KEY"), Qt::CaseSensitive)) {
            definition.close();
            Run(connection, {schema::AddRecipientPrimaryKey(table)});
        }
    }
    const QString notice = schema::EnsureAddressKey(connection, table);
    if (lines && !lines->isEmpty()) {
        step(QStringLiteral("import"));
        importing();
        ImportLines(connection, table, *lines);
    }
    Run(connection, {schema::AcceptAddresses(table)});
    return notice;
}

}  // namespace listbuild
