#include "secret.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "database.h"
#include "mailercontract.h"
#include "statement.h"

namespace unsubscribe {

namespace {

std::optional<TokenKey> storedKey(Connection& connection) {
    namespace s = contract::secret;
    const ResultSet rs = connection.select("select " + s::value + " from " + s::table + " where " +
                                           s::name + " = " + Connection::quote(s::unsubscribe));
    if (rs.rowCount() == 0) return std::nullopt;
    const QByteArray secret = QByteArray::fromHex(rs.value(0, 0).toLatin1());
    if (secret.size() != kSecretBytes)
        throw std::runtime_error(
            "Tajemství odkazů odhlášení v tabulce emladr_tajemstvi je poškozené.");
    return TokenKey(secret);
}

}  // namespace

std::optional<TokenKey> loadKey(Connection& connection) {
    if (!TableExists(connection, contract::secret::table)) return std::nullopt;
    return storedKey(connection);
}

TokenKey loadOrCreateKey(Connection& connection) {
    namespace s = contract::secret;
    // A user without the right to create tables reads a key made before (MariaDB refuses
    // even "create table if not exists" to such a user).
    if (auto key = loadKey(connection)) return *key;
    connection.execute(s::createStatement());
    if (auto key = storedKey(connection)) return *key;
    QByteArray secret(kSecretBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), kSecretBytes) != 1)
        throw std::runtime_error(
            "Náhodná čísla pro tajemství odkazů odhlášení nejsou k dispozici.");
    // Whoever stored one first wins; both read that one back.
    connection.execute("insert ignore into " + s::table + " (" + s::name + ", " + s::value + ", " +
                       s::kdy + ") values (" + Connection::quote(s::unsubscribe) + ", " +
                       Connection::quote(QString::fromLatin1(secret.toHex())) + ", now())");
    if (auto key = storedKey(connection)) return *key;
    throw std::runtime_error(
        "Tajemství odkazů odhlášení nelze uložit do tabulky emladr_tajemstvi.");
}

}  // namespace unsubscribe
