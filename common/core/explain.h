#pragma once
// What a failure means for the user, in Czech: one or two sentences saying what
// happened and what to check (which server, which file, which key of which settings
// file). The failure's own text, often the server's or the system's English, stays
// the last line of the report, for the person who looks after the server.
#include <QString>
#include <exception>

// Database failures by the server's or the client library's error code. server:
// "host:port" (empty: not known); settingsFile: the file whose [MySql] names the server.
QString ExplainSqlError(int code, const QString& serverText, const QString& server,
                        const QString& settingsFile);

// The explanation of a failure (the innermost of a nested chain); empty when the
// failure's own text is already the user's (a Czech message of the program).
QString ExplainFailure(const std::exception& e);

// The failure report's text: the explanation, a blank line, then the failure's own text
// (as FailureText gives it) as the last line; without an explanation, the text alone.
QString FailureReportText(const std::exception& e);
