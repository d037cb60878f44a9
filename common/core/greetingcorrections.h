#pragma once
// The greetings corrected by hand, emladr_osloveni: for one address the {osloveni} the
// staff chose where the greeting read from the name is wrong or not sure. The window
// program's preview writes them; the mailer reads them all once per run and lets them win
// over the name and over the mailing's own greeting.
#include <QHash>
#include <QString>

class Connection;

namespace mailer {

// Every correction by contract::greeting::key() of its address (empty greetings left
// out); empty when the table is missing.
QHash<QString, QString> loadGreetingCorrections(Connection& connection);

// Keeps `greeting` for `address` (replacing an earlier one), written by `user` now;
// creates the table when it is missing. An empty greeting removes the correction.
void saveGreetingCorrection(Connection& connection, const QString& address, const QString& greeting,
                            const QString& user);

}  // namespace mailer
