#pragma once
// The application's failure report: an error box naming the failure.
#include <exception>
#include <utility>

#include "failure.h"

// Shows the failure report (error box, OK button, the title "Emailing"): what the failure
// means in Czech and what to check, then the failure's own text as the last line.
void ReportFailure(const std::exception& e);
void ReportCurrentException();

// Runs an event handler; a failure escaping it is reported and ends only that handler.
template <class F>
void Guarded(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (...) {
        ReportCurrentException();
    }
}
