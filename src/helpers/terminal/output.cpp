#include "helpers/terminal/output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "helpers/json/json_text.h"
#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/terminal/live_writer.h"

namespace helpers {

namespace {

// An error text made safe for the terminal: messages may carry texts from
// the service, whose control characters (ESC starting a terminal command,
// a carriage return hiding the "Error:" prefix, the 8-bit controls U+0080 to
// U+009F) are shown as "?". Line breaks and TABs stay, so a message that
// ends with a line break still leaves its empty line.
std::string TerminalSafe(std::string_view text) { return ReplaceControlCharacters(text, "\n\t"); }

// The first failed write to standard output. From then on nothing more is
// written: what follows would reach the reader with a gap in it.
std::atomic<bool> stdoutFailed{false};
std::mutex stdoutErrorMu;
std::string stdoutError;
std::atomic<bool> stdoutFailureShown{false};

// The writer of the live block shown now, if any; the lock keeps it alive
// while a Print uses it.
std::mutex liveBlockMu;
LiveWriter* liveBlock = nullptr;

}  // namespace

void SetLiveBlock(LiveWriter* writer) {
  std::lock_guard<std::mutex> lock(liveBlockMu);
  liveBlock = writer;
}

bool Print(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(liveBlockMu);
    if (liveBlock != nullptr) return !stdoutFailed.load() && liveBlock->WriteAbove(text);
  }
  return PrintPastLiveBlock(text);
}

bool PrintPastLiveBlock(std::string_view text) {
  if (stdoutFailed.load()) return false;
  if (text.empty()) return true;
  // Flushed: progress lines and prompts must appear at once, also when
  // standard output is a pipe.
  if (WriteStandardStream(stdout, text)) return true;
  const int err = errno;
  // A reader that went away (`ztv cat ... | head`) ends the process quietly.
  if (err == EPIPE) EndOnClosedPipe();
  std::lock_guard<std::mutex> lock(stdoutErrorMu);
  if (!stdoutFailed.exchange(true)) stdoutError = "write error: " + ErrorText(err);
  return false;
}

std::optional<std::string> StdoutWriteError() {
  if (!stdoutFailed.load()) return std::nullopt;
  std::lock_guard<std::mutex> lock(stdoutErrorMu);
  return stdoutError;
}

int ReportStdoutFailure(int status) {
  auto failure = StdoutWriteError();
  if (!failure) return status;
  if (!stdoutFailureShown.exchange(true)) PrintStderr(*failure + "\n");
  return 1;
}

void PrintStderr(std::string_view text) {
  if (text.empty()) return;
  WriteStandardStream(stderr, text);
}

void PrintStderrAboveLiveBlock(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(liveBlockMu);
    if (liveBlock != nullptr) {
      liveBlock->WriteAboveOnStderr(text);
      return;
    }
  }
  PrintStderr(text);
}

void PrintError(const Error& err, bool asJSON) {
  if (err.isReported()) return;  // its messages are out already
  if (err.kind() == ErrorKind::Fatal) {
    LogLine(err.message());
    return;
  }
  if (asJSON) {
    nlohmann::ordered_json obj;
    obj["error"] = err.message();
    Print(EncodeJSON(obj) + "\n");
    return;
  }
  Print("Error: " + TerminalSafe(err.message()) + "\n");
}

void ErrorFromError(const Error& err, bool asJSON) { PrintError(err, asJSON); }

void ErrorFromString(const std::string& msg, bool asJSON) { PrintError(Error(msg), asJSON); }

void PrintResult(const std::string& result, bool asJSON) {
  if (asJSON) {
    Print("{\n\"result\": " + QuoteJSON(result) + "\n}\n");
    return;
  }
  Print(result + "\n");
}

void PrettyPrint(const nlohmann::ordered_json& data) { Print(EncodeJSON(data, 2) + "\n"); }

void PrettyPrintBytes(std::string_view bytes) {
  const Result<nlohmann::json> value = DecodeGenericJSON(bytes);
  if (!value) {
    Print("\n");
    return;
  }
  PrintJSON(*value, 2);
}

// The indented text of a deeply nested reply can be far larger than the
// reply (each level indents every line below it), so it is printed as it is
// made, never held whole.
void PrintJSON(const nlohmann::json& value, int indent) {
  WriteJSON(value, indent, Print);
  Print("\n");
}

Result<void> PrintPrettyJSON(std::string_view body) {
  if (auto r = WriteReindentedJSON(body, {.indent = 4}, Print); !r) return Wrap("failed to format JSON: ", r.error());
  // The white space after the document is printed as it came.
  const size_t end = body.find_last_not_of(" \t\r\n");
  Print(std::string(body.substr(end + 1)) + "\n");
  return {};
}

std::string HumanReadableSize(int64_t size) {
  struct Unit {
    int64_t limit;
    double divisor;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1024LL, 1.0, "B"},
      {1048576LL, 1024.0, "KB"},
      {1073741824LL, 1048576.0, "MB"},
      {1099511627776LL, 1073741824.0, "GB"},
  };
  double value = static_cast<double>(size) / 1099511627776.0;
  const char* unit = "TB";
  for (const Unit& u : kUnits) {
    if (size < u.limit) {
      value = static_cast<double>(size) / u.divisor;
      unit = u.name;
      break;
    }
  }
  // %.2f rounds from the exact binary value, ties to even.
  std::string text = Sprintf("%.2f", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text + " " + unit;
}

std::string BinarySize(int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return Sprintf("%.4g%s", value, kUnits[unit]);
}

std::string FormatValue(bool print, const std::string& value) { return print ? value + " " : " "; }

std::string DerefOrDefault(const std::optional<std::string>& s, const std::string& fallback) {
  return s.has_value() ? *s : fallback;
}

size_t ControlCharacterSize(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c = byte(0);
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) return 2;  // U+0080 to U+009F
  if (c == 0xd8 && byte(1) == 0x9c) return 2;                                       // U+061C
  if (c == 0xe2 && byte(1) == 0x80 && (byte(2) == 0x8e || byte(2) == 0x8f)) return 3;  // U+200E, U+200F
  if (c == 0xe2 && byte(1) == 0x80 && byte(2) >= 0xaa && byte(2) <= 0xae) return 3;  // U+202A to U+202E
  if (c == 0xe2 && byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9) return 3;  // U+2066 to U+2069
  return 0;
}

std::string ReplaceControlCharacters(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    size_t control = ControlCharacterSize(text.substr(i));
    // Only C0 characters can be kept.
    if (control == 1 && text[i] != 0x7f && keep.find(text[i]) != std::string_view::npos) control = 0;
    if (control > 0) {
      out += '?';
      i += control - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace helpers
