#include "listtypes.h"

#include "schema.h"

namespace listtype {

const std::vector<List>& All() {
    // The hotel and the wellness list share the working table emladr, which each of their
    // shows builds anew; each imported list keeps a table of its own.
    static const std::vector<List> lists = {
        {hotel, schema::recipient::emladr, mailingtype::hotel, QStringLiteral("Hotel"), false},
        {wellness, schema::recipient::emladr, mailingtype::wellness, QStringLiteral("Wellness"),
         false},
        {ostatni, schema::recipient::emladrOst, mailingtype::ostatni, QStringLiteral("Ostatní"),
         true},
        {ostatni2, schema::recipient::emladrOst2, mailingtype::ostatni2,
         QStringLiteral("Ostatní 2"), true},
    };
    return lists;
}

const List* Find(const QString& listOrMailingType) {
    for (const List& list : All()) {
        if (list.type == listOrMailingType || list.mailingType == listOrMailingType) return &list;
    }
    return nullptr;
}

QString TableOf(const QString& listOrMailingType) {
    const List* list = Find(listOrMailingType);
    return list ? list->table : QString();
}

QStringList ListsIn(const QString& table) {
    QStringList types;
    for (const List& list : All()) {
        if (list.table == table) types << list.type;
    }
    return types;
}

QString NameOf(const QString& listType) {
    const List* list = Find(listType);
    return list ? list->name : listType;
}

bool IsImported(const QString& listOrMailingType) {
    const List* list = Find(listOrMailingType);
    return list && list->imported;
}

}  // namespace listtype
