// The flag parser and the splitting of positional arguments. Input: the
// arguments after the command word, one per line.
//
// Properties: parsing is repeatable; a success leaves a tail of the
// arguments and its values read back the same when written as -name=value;
// a failure has one of the parser's messages; the positional arguments
// stop at the first flag and come out trimmed, not empty, and without a
// comma unless they are one JSON value; QuoteText (the parser's quoting in
// its messages) reads back to the text it quoted.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "helpers/flagset.h"
#include "helpers/parser.h"
#include "helpers/strings.h"
#include "helpers/utf8.h"

namespace {

// Flags of every kind, as the front end declares them.
struct Flags {
  std::string key, server;
  int64_t threads = 0, chunk = 0;
  bool json = false, help = false;
  helpers::FlagSet set{"ztv"};

  Flags() {
    set.String("key", &key, "", "Authorization key.");
    set.String("server", &server, "host", "Server.");
    set.Int64("threads", &threads, 10, "Threads.");
    set.Int64("chunk", &chunk, 0, "Chunk size.");
    set.Bool("json", &json, false, "JSON output.");
    set.Bool("help", &help, false, "Help.");
  }
  bool SameValues(const Flags& o) const {
    return key == o.key && server == o.server && threads == o.threads && chunk == o.chunk && json == o.json &&
           help == o.help;
  }
};

// Reads a text written by QuoteText back; nullopt for a form it never writes.
std::optional<std::string> UnquoteText(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  auto hex = [&](size_t at, size_t n) -> std::optional<uint32_t> {
    if (at + n > q.size()) return std::nullopt;
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k) {
      const int d = helpers::HexDigitValue(q[at + k]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
  };
  for (size_t i = 0; i < q.size(); ++i) {
    if (q[i] != '\\') {
      if (q[i] == '"') return std::nullopt;
      out += q[i];
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    const char e = q[i];
    const std::string_view simple = "abfnrtv";
    if (const size_t k = simple.find(e); k != std::string_view::npos) {
      out += "\a\b\f\n\r\t\v"[k];
    } else if (e == '\\' || e == '"') {
      out += e;
    } else if (e == 'x' || e == 'u' || e == 'U') {
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      const auto v = hex(i + 1, n);
      if (!v) return std::nullopt;
      if (e == 'x') {
        out += static_cast<char>(*v);
      } else {
        helpers::utf8::AppendRune(out, *v);
      }
      i += n;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void CheckFlagSet(const std::vector<std::string>& args) {
  Flags first, second;
  const auto r1 = first.set.Parse(args);
  const auto r2 = second.set.Parse(args);
  fuzz::Check(r1.has_value() == r2.has_value() && first.SameValues(second) &&
                  first.set.Args() == second.set.Args(),
              "parsing the same arguments twice gives the same result");
  if (!r1) {
    const std::string& m = r1.error().message();
    fuzz::Check(m == r2.error().message(), "the same failure twice");
    bool known = false;
    for (const char* prefix : {"bad flag syntax: ", "flag provided but not defined: -", "invalid boolean value ",
                               "flag needs an argument: -", "invalid value "}) {
      known = known || m.starts_with(prefix);
    }
    fuzz::Check(known, "a failure is one of the parser's messages", m);
    return;
  }
  const auto& rest = first.set.Args();
  fuzz::Check(rest.size() <= args.size() &&
                  std::equal(rest.begin(), rest.end(), args.end() - static_cast<std::ptrdiff_t>(rest.size())),
              "the arguments left are a tail of the arguments");

  Flags again;
  const std::vector<std::string> written = {
      "-key=" + first.key,         "-server=" + first.server,
      "-threads=" + std::to_string(first.threads), "--chunk=" + std::to_string(first.chunk),
      std::string("-json=") + (first.json ? "true" : "false"), std::string("-help=") + (first.help ? "1" : "0")};
  const auto r3 = again.set.Parse(written);
  fuzz::Check(r3.has_value() && again.SameValues(first) && again.set.Args().empty(),
              "parsed values read back the same when written as -name=value");
}

void CheckPositional(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ztv", "command"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto [pieces, flagsAt] = helpers::ParseArgsUntilFlag(argv);
  fuzz::Check(flagsAt >= 2 && flagsAt <= argv.size(), "the flags start after the command word");
  fuzz::Check(flagsAt == argv.size() || argv[flagsAt].starts_with("-"), "the flags start at an entry with a dash");
  for (size_t i = 2; i < flagsAt; ++i) {
    fuzz::Check(!argv[i].starts_with("-"), "no positional argument before the flags starts with a dash", argv[i]);
  }
  for (const auto& p : pieces) {
    fuzz::Check(!p.empty() && p == helpers::TrimSpace(p), "every argument is trimmed and not empty", p);
    fuzz::Check(p.find(',') == std::string::npos || helpers::IsValidJSON(p),
                "an argument with a comma is one JSON value", p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = fuzz::Split(text, '\n');
  CheckFlagSet(args);
  CheckPositional(args);
  for (const auto& a : args) {
    const auto back = UnquoteText(helpers::QuoteText(a));
    fuzz::Check(back && *back == a, "QuoteText reads back to the text it quoted", a);
  }
  return 0;
}
