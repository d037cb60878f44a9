#pragma once
// The fault in the mailer's arguments, settings or the files they name that stops a run
// before it sends anything.
#include "failure.h"

namespace mailer {

// A fault in the arguments or the settings: the run stops with exit code 2.
class SettingsError : public Failure {
public:
    using Failure::Failure;
};

}  // namespace mailer
