#pragma once
// "Vyzkoušet" of the database settings: connects as the program would (within 10
// seconds), and says in Czech what stands in the way: an unknown host, a closed port, no
// answer, a refused login, a certificate not trusted, no database "hotel", no right to
// create the program's tables; or, when all is well, the server's version and the TLS
// version. It writes nothing: the rights are read from the server's grants.
#include <QString>

#include "installation.h"

namespace installation {

struct DatabaseCheck {
    bool ok = false;
    // The Czech sentences first, the technical line (the server's or library's words) last.
    QString text;
};

constexpr unsigned kDatabaseCheckSeconds = 10;

// caFolder: the folder a relative CA file is found in (the settings file's).
DatabaseCheck checkDatabase(const Database& settings, const QString& caFolder);

}  // namespace installation
