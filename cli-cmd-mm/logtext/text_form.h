#pragma once
// The default text form of field values, as templates and timestamps show
// them: numbers in the shortest form that reads back, containers as [a b]
// and map[name:value].  Most values are written straight from their JSON
// text; only those holding objects nested in objects are decoded first.

#include <string>
#include <string_view>

#include "cli-cmd-mm/logtext/reading.h"

namespace tavrik::logtext {

// Default text form of a value for template substitution (null has none;
// callers skip it).
void appendTextForm(std::string& out, const JsonValue& value);
std::string formatNumber(double d);
void appendNumber(std::string& out, double d);
// Appends the text form of a JSON value that holds no object straight from
// its text (which must be valid), as appendTextForm would write it decoded;
// false, with `out` as it was, when it holds an object or a number beyond a
// double.
bool appendObjectFreeTextForm(std::string& out, std::string_view text);
// The same for an object whose members hold no object.
bool appendShallowObjectTextForm(std::string& out, std::string_view text);
// The text form of a string, number or literal token; false, with `out` as
// it was, for a number beyond a double.
bool appendScalarTextForm(std::string& out, std::string_view raw);
// The same for a number token, as formatNumber writes its double.
bool appendNumberTextForm(std::string& out, std::string_view raw);
// The text form of any raw value that a scan accepted.
void appendRawTextForm(std::string& out, std::string_view raw);

}  // namespace tavrik::logtext
