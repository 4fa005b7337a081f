/*
 * Reads the emulator's arguments into a CommandLine and renders its help text, both from the
 * kOptions table. A row holds an option spelled with its value, its meaning and a function that
 * checks and stores the value. ParseCommandLine splits an argument into name and value, finds the
 * row with RowOf and calls that function on the result it is building. UsageText prints kSynopsis,
 * then the rows. The synopsis is a separate list, so a new option must be added to both.
 */
#include "emu_usage.h"

#include <algorithm>
#include <cstdlib>

namespace zemu {

namespace {

constexpr std::string_view kSynopsis[] = {
    "--data DIR",          "--key KEY",     "[--listen ADDRESS]",  "[--port N]",
    "[--cert FILE --cert-key FILE]", "[--storage-host HOST | --storage-url URL]", "[--threads N]",
    "[--url-ttl SECONDS]", "[--latest-version V]",
};

bool ParseNumber(const std::string& text, int& out) {
  const char* start = text.c_str();
  char* end = nullptr;
  long value = std::strtol(start, &end, 10);
  // No digits leave end at start, and trailing text as in "80x" leaves it before the terminator;
  // both are refused. The bounds are checked on the long, before the cast to int.
  if (end == start || *end != '\0' || value < -2147483647L || value > 2147483647L) return false;
  out = static_cast<int>(value);
  return true;
}

// Stands before kOptions because the row there only views this text: it must be built first and
// live as long as the table.
const std::string kLatestVersionMeaning =
    "version answered by the latest-version route (default " + std::string(kDefaultLatestVersion) + ")";

const OptionRow kOptions[] = {
    {"--data DIR", "state and stored bytes (created when missing; kept across restarts)",
     [](const std::string& v, CommandLine& c) { return c.options.dataDir = v, true; }},
    {"--key KEY", "the authorization key the API accepts",
     [](const std::string& v, CommandLine& c) { return c.options.key = v, true; }},
    {"--listen ADDRESS", "loopback address to listen on: 127.0.0.1 (the default) or ::1",
     [](const std::string& v, CommandLine& c) { return c.options.listenAddress = v, true; }},
    {"--port N", "port to listen on (default 0: a free port)",
     [](const std::string& v, CommandLine& c) {
       // ParseNumber stores before the range is checked, so 70000 reaches options.port and is then
       // refused; ParseCommandLine discards the whole result in that case.
       return ParseNumber(v, c.options.port) && c.options.port >= 0 && c.options.port <= 65535;
     }},
    {"--cert FILE", "a PEM certificate, given with --cert-key (default: a new self-signed one in DIR/tls)",
     [](const std::string& v, CommandLine& c) { return c.options.certFile = v, true; }},
    {"--cert-key FILE", "the PEM key of the --cert certificate",
     [](const std::string& v, CommandLine& c) { return c.options.certKeyFile = v, true; }},
    {"--storage-host HOST", "host name of signed storage addresses (default localhost; an empty value uses the listening address)",
     [](const std::string& v, CommandLine& c) { return c.options.storageHost = v, true; }},
    {"--storage-url URL", "base of signed storage addresses, scheme, host and port (https://HOST:PORT), instead of --storage-host and the emulator's port: a reverse proxy in front of storage",
     [](const std::string& v, CommandLine& c) { return c.options.storageUrl = v, true; }},
    {"--threads N", "server worker threads (default 32)",
     [](const std::string& v, CommandLine& c) { return ParseNumber(v, c.options.threads) && c.options.threads > 0; }},
    {"--url-ttl SECONDS", "lifetime of signed storage addresses (default 3600)",
     [](const std::string& v, CommandLine& c) { return ParseNumber(v, c.options.signedUrlTtlSeconds); }},
    {"--latest-version V", kLatestVersionMeaning,
     [](const std::string& v, CommandLine& c) { return c.latestVersion = v, true; }},
    {"-h, --help", "print this help and exit"},
};

// The row of an option that takes a value, by its name ("--port").
const OptionRow* RowOf(const std::string& name) {
  for (const OptionRow& row : kOptions) {
    // The name is the text before the first space: "--port N" gives "--port". The help row has no
    // take function and is passed over, so the caller may call take unchecked.
    if (row.take != nullptr && row.option.substr(0, row.option.find(' ')) == name) return &row;
  }
  return nullptr;
}

}  // namespace

std::span<const std::string_view> SynopsisPieces() { return kSynopsis; }
std::span<const OptionRow> OptionRows() { return kOptions; }

std::string UsageText() {
  const std::string lead = "Usage: ztv-emulator";
  std::string out = lead;
  size_t lineStart = 0;
  for (std::string_view piece : kSynopsis) {
    // Lines of at most 100 characters, continued under the first option.
    if (out.size() - lineStart + 1 + piece.size() > 100) {
      // lineStart moves past the line break, so the indent counts toward the next line's width.
      // The first line ends with the --cert group at exactly 100 characters; the piece after it
      // wraps.
      out += "\n";
      lineStart = out.size();
      out += std::string(lead.size(), ' ');
    }
    out += " ";
    out += piece;
  }
  out += "\n";
  for (const OptionRow& row : kOptions) {
    std::string line = "  " + std::string(row.option);
    line.resize(std::max<size_t>(line.size() + 1, 23), ' ');
    out += line + std::string(row.meaning) + "\n";
  }
  return out;
}

std::expected<CommandLine, UsageError> ParseCommandLine(std::span<char* const> args) {
  CommandLine out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Help wins at once, without --data and --key and before later arguments are looked at.
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      return out;
    }
    std::string value;
    // Only the first "=" splits, so "--key=a=b" gives the value "a=b" and "--storage-host=" an
    // empty one.
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return std::unexpected(UsageError{"option " + arg + " needs a value"});
    }
    const OptionRow* row = RowOf(arg);
    if (row == nullptr) return std::unexpected(UsageError{"unknown option " + arg});
    if (!row->take(value, out)) return std::unexpected(UsageError{"invalid value for " + arg + ": " + value, false});
  }
  if (out.options.dataDir.empty() || out.options.key.empty()) {
    return std::unexpected(UsageError{"--data and --key are required"});
  }
  return out;
}

}  // namespace zemu
