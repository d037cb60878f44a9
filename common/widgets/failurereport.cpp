/*
 * Shows failures in an error box with one OK button, using the failure's explanatory text, or a
 * fixed message for non-standard exceptions.
 */
#include "failurereport.h"

#include "explain.h"
#include "uiseam.h"

namespace {
// Every box of the program has the same title.
void report(const QString& text) {
    ui::showOkBox(ui::MessageRequest::Source::Failure, ui::DialogKind::Error,
                  QStringLiteral("Emailing"), text);
}
}  // namespace

void ReportFailure(const std::exception& e) {
    report(FailureReportText(e));
}

void ReportCurrentException() {
    try {
        // Must be called inside a catch handler; a bare rethrow outside one terminates the
        // program.
        throw;
    } catch (const std::exception& e) {
        ReportFailure(e);
    } catch (...) {
        report(QStringLiteral("Neznámá chyba."));
    }
}
