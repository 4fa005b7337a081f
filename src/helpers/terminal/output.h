#pragma once
// Console output conventions: errors and results in text or JSON form,
// JSON printing, size texts and small table-cell helpers. Everything here
// writes to standard output; nothing ends the process. The JSON texts
// themselves are made by helpers/json_text.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helpers/error.h"

namespace helpers {

// Writes text to standard output with one stdio call, so that lines printed
// by parallel workers come out whole. False when it could not be written (a
// full disk, a closed file): the failure is kept, later writes are dropped,
// and the front end reports it when the command ends. A reader that closed
// its pipe ends the process quietly.
bool Print(std::string_view text);
// While a live block is shown at the bottom of the terminal (a transfer of
// several files), Print writes above it through its writer. Set by the
// block's owner, cleared (null) before the writer goes.
class LiveWriter;
void SetLiveBlock(LiveWriter* writer);
// Print as it is without a live block: the live writer's own drawing.
bool PrintPastLiveBlock(std::string_view text);
// "write error: <the system's text>" once a write to standard output failed.
std::optional<std::string> StdoutWriteError();
// The exit status to end with: 1 after a failed write to standard output
// (then also reported on standard error, once), else `status`.
int ReportStdoutFailure(int status);
// The same for standard error (flag parser, config save failures, logger).
void PrintStderr(std::string_view text);
// A notice on standard error, drawn above the live block when one is shown.
void PrintStderrAboveLiveBlock(std::string_view text);

// Prints "Error: " and the message, or {"error": message} in JSON mode; an
// error of kind Reported prints nothing, one of kind Fatal is a LogLine.
void PrintError(const Error& err, bool asJSON);
void ErrorFromError(const Error& err, bool asJSON);
void ErrorFromString(const std::string& msg, bool asJSON);
void PrintResult(const std::string& result, bool asJSON);

// Prints a record or list of records (already converted to an ordered JSON
// value, members in declared order) indented by two spaces, then a line break.
void PrettyPrint(const nlohmann::ordered_json& data);
// Prints a JSON byte sequence decoded as a generic value (members sorted,
// numbers in their shortest form) indented by two spaces; not JSON prints "".
void PrettyPrintBytes(std::string_view bytes);
// Prints a generic value indented by `indent` spaces, then a line break,
// written out as it is made.
void PrintJSON(const nlohmann::json& value, int indent);
// Re-indents a JSON reply body by four spaces keeping every token's text.
Result<void> PrintPrettyJSON(std::string_view body);

std::string HumanReadableSize(int64_t size);  // 1024-based: "1.5 KB"
std::string BinarySize(int64_t bytes);        // "%.4g%s": "1.5KiB"
std::string FormatValue(bool print, const std::string& value);
std::string DerefOrDefault(const std::optional<std::string>& s, const std::string& fallback);

// The size in bytes of the control character that `text` starts with, 0
// when it starts with any other character. Control characters are C0, DEL,
// U+0080 to U+009F (which act like ESC on many terminals) and the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069 (which
// reorder what follows them, so that "rtl\u202Egnp.exe" shows as
// "rtlexe.png") and the marks U+061C, U+200E and U+200F (which move the
// characters around them).
size_t ControlCharacterSize(std::string_view text);

// Text from outside (the service, file names) made safe for the terminal:
// every control character (see above) but the C0 ones in `keep` is shown
// as "?".
std::string ReplaceControlCharacters(std::string_view text, std::string_view keep = {});

}  // namespace helpers
