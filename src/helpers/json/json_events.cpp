// Reading a JSON text event by event: the scanner's tokens with their
// strings decoded, and no value built.

#include "helpers/json/json_scan.h"
#include "helpers/json/json_text.h"

namespace helpers {

namespace {

// Once the events refused one, the scan runs on to its end without handing
// anything more; the first scalar after that ends it early.
class EventAdapter final : public json_scan::TokenSink {
 public:
  explicit EventAdapter(JSONEvents& events) : events_(events) {}
  bool stopped() const { return stopped_; }

  void Open(char bracket) override {
    if (!stopped_) Take(events_.Open(bracket));
  }
  void Close(char bracket) override {
    if (!stopped_) Take(events_.Close(bracket));
  }
  void Comma() override {}
  void Key(std::string_view rawString) override {
    if (!stopped_) Take(events_.Key(json_scan::DecodeString(rawString)));
  }
  Result<void> Scalar(std::string_view raw) override {
    if (!stopped_) {
      switch (raw.front()) {
        case '"': Take(events_.String(json_scan::DecodeString(raw))); break;
        case 't':
        case 'f':
        case 'n': Take(events_.Literal(raw)); break;
        default: Take(events_.Number(raw));
      }
    }
    if (stopped_) return Fail("reading stopped");
    return {};
  }

 private:
  void Take(bool goOn) {
    if (!goOn) stopped_ = true;
  }

  JSONEvents& events_;
  bool stopped_ = false;
};

}  // namespace

Result<void> ReadJSONEvents(std::string_view text, JSONEvents& events) {
  EventAdapter adapter(events);
  auto scanned = json_scan::Scan(text, adapter, kMaxJSONDepth);
  if (adapter.stopped()) return Fail("reading stopped");
  return scanned;
}

}  // namespace helpers
