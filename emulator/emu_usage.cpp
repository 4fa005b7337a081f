/*
 * Keeps the synopsis pieces and the option rows as constant tables and lays both out as the help
 * text. The two accessors hand out views of the same tables, so other renderings start from the
 * data that UsageText formats. The tables have static storage, which keeps the returned spans
 * valid for the whole run. Nothing ties a synopsis piece to its row: an option has to be entered
 * in both tables.
 */
#include "emu_usage.h"

#include <algorithm>

namespace zemu {

namespace {

constexpr std::string_view kSynopsis[] = {
    "--data DIR",          "--key KEY",     "[--listen ADDRESS]",  "[--port N]",
    "[--cert FILE --cert-key FILE]", "[--storage-host HOST | --storage-url URL]", "[--threads N]",
    "[--url-ttl SECONDS]", "[--latest-version V]",
};

constexpr OptionRow kOptions[] = {
    {"--data DIR", "state and stored bytes (created when missing; kept across restarts)"},
    {"--key KEY", "the authorization key the API accepts"},
    {"--listen ADDRESS", "loopback address to listen on: 127.0.0.1 (the default) or ::1"},
    {"--port N", "port to listen on (default 0: a free port)"},
    {"--cert FILE", "a PEM certificate, given with --cert-key (default: a new self-signed one in DIR/tls)"},
    {"--cert-key FILE", "the PEM key of the --cert certificate"},
    {"--storage-host HOST", "host name of signed storage addresses (default localhost; an empty value uses the listening address)"},
    {"--storage-url URL", "base of signed storage addresses, scheme, host and port (https://HOST:PORT), instead of --storage-host and the emulator's port: a reverse proxy in front of storage"},
    {"--threads N", "server worker threads (default 32)"},
    {"--url-ttl SECONDS", "lifetime of signed storage addresses (default 3600)"},
    {"--latest-version V", "version answered by the latest-version route (default 2.12.0)"},
    {"-h, --help", "print this help and exit"},
};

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
      out += "\n";
      lineStart = out.size();
      // The blanks replace the program name, so a continued piece starts in the same column as the
      // first one.
      out += std::string(lead.size(), ' ');
    }
    out += " ";
    out += piece;
  }
  out += "\n";
  for (const OptionRow& row : kOptions) {
    std::string line = "  " + std::string(row.option);
    // Pads to the column where the meanings start: "  --port N" grows from 10 to 23 characters. A
    // longer option would still get one blank before its meaning.
    line.resize(std::max<size_t>(line.size() + 1, 23), ' ');
    out += line + std::string(row.meaning) + "\n";
  }
  return out;
}

}  // namespace zemu
