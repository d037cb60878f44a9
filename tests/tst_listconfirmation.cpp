// The lists' confirmations without windows: what confirms a list, what takes the
// confirmation away, and the sentence the mailing button then gives.
#include <QtTest>

#include "listconfirmation.h"
#include "listtypes.h"

namespace {

// The steps of a case, one a line: "confirm <list> [group]", "withdraw <list>",
// "closed <list>", "failed <list>" (closed after its build failed), "<rebuilt|imported|
// edited> <table> <shown list>", "group <n>" (the group field now), "replaced <list>"
// (another program built its table anew), "reset".
void Run(ListConfirmation& confirmations, const QStringList& steps) {
    // Each step is split at single spaces. The first word picks the call and the following words
    // are its arguments. Only the group of "confirm" is optional; every other verb reads the words
    // it needs by index.
    for (const QString& step : steps) {
        const QStringList w = step.split(u' ');
        const QString& what = w[0];
        if (what == QLatin1String("confirm")) {
            // A missing third word defaults to "0". For example, "confirm hotel" confirms with
            // group 0, while "confirm ostatni2 3" passes 3 as the group.
            confirmations.confirm(w[1], w.value(2, QStringLiteral("0")).toInt());
        } else if (what == QLatin1String("withdraw")) {
            confirmations.withdraw(w[1]);
        } else if (what == QLatin1String("closed") || what == QLatin1String("failed")) {
            // "closed" and "failed" share one call. The boolean is true only for "failed", and it
            // selects the sentence about a failed build instead of the one about closing without
            // confirming, as the row "the build failed" expects.
            confirmations.closedUnconfirmed(w[1], what == QLatin1String("failed"));
        } else if (what == QLatin1String("rebuilt")) {
            // The second word is the table that changed and the third is the list shown at the
            // time. For example, "rebuilt emladr wellness" reports emladr rebuilt while the
            // wellness list was open.
            confirmations.tableChanged(w[1], TableChange::Rebuilt, w[2]);
        } else if (what == QLatin1String("imported")) {
            confirmations.tableChanged(w[1], TableChange::Imported, w[2]);
        } else if (what == QLatin1String("edited")) {
            confirmations.tableChanged(w[1], TableChange::Edited, w[2]);
        } else if (what == QLatin1String("group")) {
            // The group field's value as an integer. The rows compare it against the group each
            // imported list was confirmed with.
            confirmations.groupShown(w[1].toInt());
        } else if (what == QLatin1String("replaced")) {
            // The table comes from listtype::TableOf for the named list, and the other program's
            // name is fixed. That is why the row "another program built the table anew" expects
            // that name inside its sentence.
            confirmations.replacedElsewhere(w[1], listtype::TableOf(w[1]),
                                            QStringLiteral("recepce-2"));
        } else if (what == QLatin1String("reset")) {
            // Reset stands for the program's start. The row "the program's start" shows that it
            // drops both the confirmations and the reasons gathered before it.
            confirmations.reset();
        } else {
            // QFAIL returns from Run. The steps after an unknown one are not run, and the test row
            // fails with the step in its message.
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}

// Lists are collected in the order of listtype::All(), not in the order they were confirmed. The
// expected lists of each data row must therefore be written in that order, because the QStringList
// comparison is ordered.
QStringList Confirmed(const ListConfirmation& confirmations) {
    QStringList lists;
    for (const listtype::List& list : listtype::All()) {
        // Only real list types are asked about. A confirmation given to any other name, such as a
        // mailing type, never shows up here.
        if (confirmations.confirmed(list.type)) lists << list.type;
    }
    return lists;
}

// These builders return the expected sentences. Each takes the list's display name ("Hotel",
// "Ostatní 2"), not the type key used in the steps.
QString NeverConfirmed(const QString& name) {
    return "Seznam adres pro " + name +
           " ještě nebyl potvrzen: otevřete ho tlačítkem „Seznam adres“ pod tímto tlačítkem, "
           "zkontrolujte ho a stiskněte „potvrdit“.";
}

QString ClosedUnconfirmed(const QString& name) {
    return "Seznam adres pro " + name +
           " byl naposledy zavřen bez potvrzení (tlačítkem „storno“ nebo křížkem): otevřete ho "
           "znovu tlačítkem „Seznam adres“ a stiskněte „potvrdit“.";
}

QString Edited(const QString& name) {
    return "V seznamu adres pro " + name +
           " se od potvrzení změnily řádky: otevřete ho tlačítkem „Seznam adres“, zkontrolujte "
           "a potvrďte znovu.";
}

QString Imported(const QString& name) {
    return "Do seznamu adres pro " + name +
           " přibyly adresy ze souboru: zkontrolujte je a potvrďte seznam znovu tlačítkem "
           "„potvrdit“.";
}

}  // namespace

// Checks ListConfirmation alone, with no windows and no database. Each test row builds a fresh
// object, runs its steps and compares the result.
class TestListConfirmation : public QObject {
    Q_OBJECT

private slots:
    // After the steps: the lists confirmed, and the reason one list gives (its button's
    // tooltip and the refusal of its mailing button).
    void confirmations_data() {
        // Columns: the steps to run, the list types expected to be confirmed afterwards, the one
        // list whose reason is read, and that reason's exact sentence.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("confirmed");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("reason");
        // These hold the type strings from listtype, while the steps spell the types as plain
        // words ("hotel", "ostatni2"). The rows rely on the two being the same text.
        const QString hotel = listtype::hotel, wellness = listtype::wellness,
                      ostatni = listtype::ostatni, ostatni2 = listtype::ostatni2;

        // With no steps, no list is confirmed and each list gives the never-confirmed sentence.
        QTest::newRow("nothing confirmed at start")
            << QStringList{} << QStringList{} << hotel << NeverConfirmed("Hotel");
        // Two confirmations, one of them with a group, leave exactly those two lists confirmed. An
        // untouched list still gives the never-confirmed sentence.
        QTest::newRow("confirm") << QStringList{"confirm hotel", "confirm ostatni2 3"}
                                 << QStringList{hotel, ostatni2} << wellness
                                 << NeverConfirmed("Wellness");
        // Hotel and wellness share the emladr table. Rebuilding it while wellness is shown takes
        // hotel back with the "replaced" sentence, but leaves ostatni, which has its own table,
        // confirmed.
        QTest::newRow("the wellness list replaces the hotel list in the shared table")
            << QStringList{"confirm hotel", "confirm ostatni", "rebuilt emladr wellness"}
            << QStringList{ostatni} << hotel
            << "Seznam adres pro Hotel nahradil seznam pro Wellness (oba se sestavují na totéž "
               "místo v databázi): otevřete znovu „Seznam adres“ pro Hotel, zkontrolujte ho a "
               "potvrďte.";
        // The same case in reverse: a rebuild of emladr for hotel takes back a confirmed wellness
        // list and names hotel as the replacement.
        QTest::newRow("the hotel list replaces the wellness list")
            << QStringList{"confirm wellness", "rebuilt emladr hotel"} << QStringList{} << wellness
            << "Seznam adres pro Wellness nahradil seznam pro Hotel (oba se sestavují na totéž "
               "místo v databázi): otevřete znovu „Seznam adres“ pro Wellness, zkontrolujte ho a "
               "potvrďte.";
        // When the list shown rebuilds its own table, the loss is told as changed rows, not as
        // being replaced.
        QTest::newRow("the list shown rebuilt its own table")
            << QStringList{"confirm hotel", "rebuilt emladr hotel"} << QStringList{} << hotel
            << Edited("Hotel");
        // A rebuild of emladr while ostatni2 is shown takes back hotel and wellness, with the
        // sentence that the window always clears both. ostatni2 stays confirmed because its rows
        // live in another table.
        QTest::newRow("an imported list's show empties the working table")
            << QStringList{"confirm hotel", "confirm wellness", "confirm ostatni2",
                           "rebuilt emladr ostatni2"}
            << QStringList{ostatni2} << hotel
            << "Seznam adres pro Hotel se smazal, když se otevřel seznam pro Ostatní 2 (okno "
               "seznamu adres pokaždé smaže seznamy pro Hotel i pro Wellness): otevřete znovu "
               "„Seznam adres“ pro Hotel, zkontrolujte ho a potvrďte.";
        // An import into emladr_ost touches only ostatni. ostatni2, with its own table, stays
        // confirmed.
        QTest::newRow("an address file added to one imported list")
            << QStringList{"confirm ostatni", "confirm ostatni2", "imported emladr_ost ostatni"}
            << QStringList{ostatni2} << ostatni << Imported("Ostatní");
        // Rebuilding emladr_ost2 while ostatni2 is shown takes back only ostatni2. Hotel and
        // ostatni keep their confirmations.
        QTest::newRow("an imported list's table shown again keeps the other lists")
            << QStringList{"confirm hotel", "confirm ostatni", "confirm ostatni2",
                           "rebuilt emladr_ost2 ostatni2"}
            << QStringList{hotel, ostatni} << ostatni2 << Edited("Ostatní 2");
        // An edit of emladr takes back both lists built in it, whichever of them was shown.
        // Wellness gets the changed-rows sentence even though hotel was the list shown.
        QTest::newRow("rows changed in the working table: both its lists")
            << QStringList{"confirm hotel", "confirm wellness", "confirm ostatni",
                           "edited emladr hotel"}
            << QStringList{ostatni} << wellness << Edited("Wellness");
        // Edited rows in emladr_ost2 take back only ostatni2.
        QTest::newRow("rows changed in an imported list")
            << QStringList{"confirm ostatni", "confirm ostatni2", "edited emladr_ost2 ostatni2"}
            << QStringList{ostatni} << ostatni2 << Edited("Ostatní 2");
        // ostatni was confirmed for group 2 and the field now shows 0, so it loses its
        // confirmation. ostatni2 was confirmed for 0, which matches the field, so it stays.
        QTest::newRow("the group field shows another group")
            << QStringList{"confirm ostatni 2", "confirm ostatni2 0", "group 0"}
            << QStringList{ostatni2} << ostatni
            << "Seznam adres pro Ostatní byl potvrzen pro skupinu 2, pole skupiny v okně seznamu "
               "adres teď ukazuje 0 (všechny skupiny): otevřete seznam, zkontrolujte ho s touto "
               "skupinou a potvrďte znovu.";
        // A field equal to the confirmed group, 3 here, keeps ostatni confirmed.
        QTest::newRow("the group field shows the group confirmed")
            << QStringList{"confirm ostatni 3", "confirm hotel", "group 3"}
            << QStringList{hotel, ostatni} << ostatni2 << NeverConfirmed("Ostatní 2");
        // A confirmation for group 0 (all groups) does not cover a single group: the field showing
        // 4 takes it back.
        QTest::newRow("all groups confirmed, one group shown")
            << QStringList{"confirm ostatni2 0", "group 4"} << QStringList{} << ostatni2
            << "Seznam adres pro Ostatní 2 byl potvrzen pro skupinu 0 (všechny skupiny), pole "
               "skupiny v okně seznamu adres teď ukazuje 4: otevřete seznam, zkontrolujte ho s "
               "touto skupinou a potvrďte znovu.";
        // A withdrawn confirmation followed by closing the window gives the
        // closed-without-confirming sentence.
        QTest::newRow("closed without confirming")
            << QStringList{"confirm hotel", "withdraw hotel", "closed hotel"} << QStringList{}
            << hotel << ClosedUnconfirmed("Hotel");
        QTest::newRow("the build failed")
            << QStringList{"withdraw wellness", "failed wellness"} << QStringList{} << wellness
            << "Seznam adres pro Wellness se naposledy nepodařilo sestavit: až bude chyba "
               "odstraněna, otevřete ho znovu tlačítkem „Seznam adres“ a potvrďte.";
        // A withdraw after an import keeps the import as the reason. The later withdraw does not
        // replace it.
        QTest::newRow("shown again: the reason of the loss stays meanwhile")
            << QStringList{"confirm ostatni", "imported emladr_ost ostatni", "withdraw ostatni"}
            << QStringList{} << ostatni << Imported("Ostatní");
        // A new confirmation wipes the earlier "closed" reason. When it is withdrawn again, the
        // list reads as never confirmed.
        QTest::newRow("a confirmation clears the reason before it")
            << QStringList{"closed hotel", "confirm hotel", "withdraw hotel"} << QStringList{}
            << hotel << NeverConfirmed("Hotel");
        // Events that take back other lists leave the reason of a list that was not confirmed
        // unchanged.
        QTest::newRow("a list not confirmed keeps the reason it has")
            << QStringList{"closed hotel", "confirm wellness", "rebuilt emladr wellness"}
            << QStringList{} << hotel << ClosedUnconfirmed("Hotel");
        // Only the first loss after a confirmation is kept. The edit that follows the import does
        // not overwrite the import reason.
        QTest::newRow("the first loss is the one told")
            << QStringList{"confirm ostatni", "imported emladr_ost ostatni",
                           "edited emladr_ost ostatni"}
            << QStringList{} << ostatni << Imported("Ostatní");
        // Only the list named in the step loses its confirmation. Hotel stays confirmed.
        QTest::newRow("another program built the table anew")
            << QStringList{"confirm ostatni", "confirm hotel", "replaced ostatni"}
            << QStringList{hotel} << ostatni
            << "Seznam adres pro Ostatní mezitím sestavil znovu jiný program "
               "(recepce-2). Sestavte a potvrďte seznam znovu.";
        QTest::newRow("the program's start")
            << QStringList{"confirm hotel", "closed wellness", "reset"} << QStringList{} << wellness
            << NeverConfirmed("Wellness");
        // A confirm given to a name that is not among listtype::All() confirms nothing. Hotel
        // still reads as never confirmed.
        QTest::newRow("a mailing type is no list")
            << QStringList{"confirm emailing_hotel"} << QStringList{} << hotel
            << NeverConfirmed("Hotel");
    }
    void confirmations() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, confirmed);
        QFETCH(QString, list);
        QFETCH(QString, reason);
        // A fresh object for each row, so no confirmation or reason carries over between rows.
        ListConfirmation confirmations;
        Run(confirmations, steps);
        QCOMPARE(Confirmed(confirmations), confirmed);
        QCOMPARE(confirmations.reason(list), reason);
    }

    // The group an imported list was confirmed with is the one its campaign checks.
    void confirmedGroup() {
        ListConfirmation confirmations;
        // Each imported list keeps its own group. Confirming one does not change the group stored
        // for the other.
        confirmations.confirm(listtype::ostatni, 2);
        confirmations.confirm(listtype::ostatni2, 5);
        QCOMPARE(confirmations.group(listtype::ostatni), 2);
        QCOMPARE(confirmations.group(listtype::ostatni2), 5);
        // Confirming again replaces the stored group, including with 0.
        confirmations.confirm(listtype::ostatni, 0);
        QCOMPARE(confirmations.group(listtype::ostatni), 0);
    }
};

QTEST_GUILESS_MAIN(TestListConfirmation)
#include "tst_listconfirmation.moc"
