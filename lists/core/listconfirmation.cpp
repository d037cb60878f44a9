/*
 * Tracks, for each list type, whether its address list is confirmed, for which group, and the
 * Czech message telling the user why a confirmation was lost. States live in states_: the
 * non-const find creates them on demand, while the const find only reads. confirm sets a state;
 * withdraw, closedUnconfirmed and lose clear it. tableChanged, groupShown and replacedElsewhere
 * turn database and window events into lose calls with a fitting message. reason gives the
 * recorded message, or the never-confirmed text when none is recorded.
 */
#include "listconfirmation.h"

namespace {

QString ClosedUnconfirmed(const QString& listType) {
    return QStringLiteral(
               "Seznam adres pro %1 byl naposledy zavřen bez potvrzení (tlačítkem „storno“ "
               "nebo křížkem): otevřete ho znovu tlačítkem „Seznam adres“ a stiskněte "
               "„potvrdit“.")
        .arg(listtype::NameOf(listType));
}

QString BuildFailed(const QString& listType) {
    return QStringLiteral(
               "Seznam adres pro %1 se naposledy nepodařilo sestavit: až bude chyba odstraněna, "
               "otevřete ho znovu tlačítkem „Seznam adres“ a potvrďte.")
        .arg(listtype::NameOf(listType));
}

// A list of the working table emladr, which the show of another list built anew.
QString Replaced(const QString& listType, const QString& shownList) {
    // When the shown list is imported, the list in emladr was deleted by opening the window rather
    // than replaced by the other list that shares emladr, and the text says so.
    if (listtype::IsImported(shownList)) {
        return QStringLiteral(
                   "Seznam adres pro %1 se smazal, když se otevřel seznam pro %2 (okno seznamu "
                   "adres pokaždé smaže seznamy pro Hotel i pro Wellness): otevřete znovu „Seznam "
                   "adres“ pro %1, zkontrolujte ho a potvrďte.")
            .arg(listtype::NameOf(listType), listtype::NameOf(shownList));
    }
    return QStringLiteral(
               "Seznam adres pro %1 nahradil seznam pro %2 (oba se sestavují na totéž místo "
               "v databázi): otevřete znovu „Seznam adres“ pro %1, zkontrolujte ho a potvrďte.")
        .arg(listtype::NameOf(listType), listtype::NameOf(shownList));
}

QString Imported(const QString& listType) {
    return QStringLiteral(
               "Do seznamu adres pro %1 přibyly adresy ze souboru: zkontrolujte je a potvrďte "
               "seznam znovu tlačítkem „potvrdit“.")
        .arg(listtype::NameOf(listType));
}

QString Edited(const QString& listType) {
    return QStringLiteral(
               "V seznamu adres pro %1 se od potvrzení změnily řádky: otevřete ho tlačítkem "
               "„Seznam adres“, zkontrolujte a potvrďte znovu.")
        .arg(listtype::NameOf(listType));
}

QString NeverConfirmed(const QString& listType) {
    return QStringLiteral(
               "Seznam adres pro %1 ještě nebyl potvrzen: otevřete ho tlačítkem „Seznam adres“ "
               "pod tímto tlačítkem, zkontrolujte ho a stiskněte „potvrdit“.")
        .arg(listtype::NameOf(listType));
}

QString OtherGroup(const QString& listType, int confirmedGroup, int groupNow) {
    const auto group = [](int g) {
        // Group 0 is written as covering all groups: confirmedGroup 3 with groupNow 0 gives "3"
        // and "0 (všechny skupiny)".
        return g == 0 ? QStringLiteral("0 (všechny skupiny)") : QString::number(g);
    };
    return QStringLiteral(
               "Seznam adres pro %1 byl potvrzen pro skupinu %2, pole skupiny v okně seznamu "
               "adres teď ukazuje %3: otevřete seznam, zkontrolujte ho s touto skupinou a "
               "potvrďte znovu.")
        .arg(listtype::NameOf(listType), group(confirmedGroup), group(groupNow));
}

}  // namespace

// Reads never create a state, so a type without one reads as unconfirmed, in group 0, with the
// never-confirmed reason.
const ListConfirmation::State* ListConfirmation::find(const QString& listType) const {
    const auto it = states_.find(listType);
    return it == states_.end() ? nullptr : &it->second;
}

ListConfirmation::State* ListConfirmation::find(const QString& listType) {
    // Only the four lists have a state; any other type is never confirmed.
    if (!listtype::Find(listType) || listtype::Find(listType)->type != listType) return nullptr;
    // operator[] creates the state the first time a valid type is written.
    return &states_[listType];
}

void ListConfirmation::reset() {
    states_.clear();
}

bool ListConfirmation::confirmed(const QString& listType) const {
    const State* state = find(listType);
    return state && state->confirmed;
}

int ListConfirmation::group(const QString& listType) const {
    const State* state = find(listType);
    return state ? state->group : 0;
}

QString ListConfirmation::reason(const QString& listType) const {
    const State* state = find(listType);
    return state && !state->lost.isEmpty() ? state->lost : NeverConfirmed(listType);
}

void ListConfirmation::confirm(const QString& listType, int group) {
    if (State* state = find(listType)) {
        state->confirmed = true;
        state->group = group;
        // Clearing lost means that after a later withdraw, reason falls back to the
        // never-confirmed text.
        state->lost.clear();
    }
}

void ListConfirmation::withdraw(const QString& listType) {
    // lost is kept, so reason still gives the last recorded message.
    if (State* state = find(listType)) state->confirmed = false;
}

void ListConfirmation::closedUnconfirmed(const QString& listType, bool buildFailed) {
    if (State* state = find(listType)) {
        state->confirmed = false;
        // Unlike lose, this records the message even for a list that was not confirmed, replacing
        // any earlier one.
        state->lost = buildFailed ? BuildFailed(listType) : ClosedUnconfirmed(listType);
    }
}

void ListConfirmation::lose(const QString& listType, const QString& reason) {
    State* state = find(listType);
    // Only a confirmed list records a reason, so the first loss after a confirmation keeps its
    // message and later losses do not overwrite it.
    if (!state || !state->confirmed) return;
    state->confirmed = false;
    state->lost = reason;
}

void ListConfirmation::tableChanged(const QString& table, TableChange change,
                                    const QString& shownList) {
    // One table can hold several list types (hotel and wellness both use emladr), so each of them
    // loses its confirmation.
    for (const QString& list : listtype::ListsIn(table)) {
        if (listtype::IsImported(list)) {
            lose(list, change == TableChange::Imported ? Imported(list) : Edited(list));
        } else if (change == TableChange::Rebuilt && list != shownList) {
            lose(list, Replaced(list, shownList));
        } else {
            lose(list, Edited(list));
        }
    }
}

void ListConfirmation::groupShown(int groupNow) {
    for (const listtype::List& list : listtype::All()) {
        // Only imported lists are checked against the shown group; a hotel or wellness
        // confirmation keeps the group it recorded.
        if (!list.imported) continue;
        const State* state = find(list.type);
        if (!state || !state->confirmed || state->group == groupNow) continue;
        lose(list.type, OtherGroup(list.type, state->group, groupNow));
    }
}

QString ListConfirmation::replacedElsewhere(const QString& listType, const QString& /*table*/,
                                            const QString& holder) {
    // The list by its name, as the buttons say it, not by its table.
    const QString reason = QStringLiteral("Seznam adres pro ") + listtype::NameOf(listType) +
                           QStringLiteral(" mezitím sestavil znovu jiný program (") + holder +
                           QStringLiteral("). Sestavte a potvrďte seznam znovu.");
    // The reason is returned even when lose recorded nothing because the list was not confirmed,
    // so the caller can show it either way.
    lose(listType, reason);
    return reason;
}
