#pragma once
// The application's failure report: an error box naming the failure.
#include <exception>
#include <utility>

#include "failure.h"

// Shows the failure report (error box, OK button, application title).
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
