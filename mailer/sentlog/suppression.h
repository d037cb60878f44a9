#pragma once
// The suppression list emladr_odhlaseno: addresses that are never mailed again, in any
// campaign and any list (guests who unsubscribed, addresses that bounced for good,
// addresses entered by hand). The mailer's own table: the resort's refusal columns
// (nechce_infoemail in hotel and welltab) are never written.
//
// Addresses are kept without surrounding blanks and in lower case, so that two forms
// differing only in letter case or blanks are one entry, whatever the collation.
#include <QDateTime>
#include <QSet>
#include <QString>
#include <vector>

#include "mailercontract.h"

class Connection;

namespace mailer {

// The sent log's status of a suppressed address.
inline const QString& kStatusSuppressed = contract::sentlog::suppressed;

// Values of emladr_odhlaseno.duvod.
inline const QString& kReasonUnsubscribe = contract::suppression::unsubscribed;
inline const QString& kReasonBounce = contract::suppression::bounced;
inline const QString& kReasonManual = contract::suppression::manual;

// The form an address is listed and compared in.
QString suppressionKey(const QString& address);

class SuppressionList {
public:
    static bool tableExists(Connection& connection);
    // Creates emladr_odhlaseno when it is missing.
    static void ensureTable(Connection& connection);
    // Every listed address (in suppressionKey form); empty when the table is missing.
    static QSet<QString> load(Connection& connection);
    // Lists the address unless it is listed already; true when it was added.
    // `note` says where the entry came from (a message's subject, a server's status).
    static bool add(Connection& connection, const QString& address, const QString& reason,
                    const QString& note);
};

}  // namespace mailer
