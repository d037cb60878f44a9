#pragma once
// The installation's key of the unsubscribe links, kept in the database (emladr_tajemstvi):
// made with 32 random bytes by the first program that needs it, the same for the mailer
// and the unsubscribe service from then on.
#include <optional>

#include "token.h"

class Connection;

namespace unsubscribe {

// The key, made and stored first when there is none (two programs doing so at once agree
// on the one stored first). Throws SqlError.
TokenKey loadOrCreateKey(Connection& connection);
// The key when one is stored; nothing when there is none yet (nothing is written).
// Throws SqlError.
std::optional<TokenKey> loadKey(Connection& connection);

}  // namespace unsubscribe
