// The strict JSON reader on any text: once as a document of any shape, then as the stored records
// that reach it from disk (event payloads, settings rows, call chains). A record that reads must be
// written back to text that reads to the same record and is written the same way again; a text that
// does not read must fail with the position at the end of its error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "records/call_json.h"
#include "records/event_payload_json.h"
#include "records/json_reader.h"
#include "records/settings_json.h"

namespace {

using namespace quillon;

// Consumes the decimal number at the end of `text`; false when there is none.
bool drop_trailing_number(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' && text[text.size() - 1 - digits] <= '9') {
    ++digits;
  }
  text.remove_suffix(digits);
  return digits > 0;
}

// "... at line L column C"
bool ends_with_position(std::string_view message) {
  if (!drop_trailing_number(message) || !message.ends_with(" column ")) return false;
  message.remove_suffix(std::string_view(" column ").size());
  if (!drop_trailing_number(message) || !message.ends_with(" at line ")) return false;
  return true;
}

template <class T, class Parse, class Write>
void check_record(std::string_view text, Parse parse, Write write) {
  const Result<T> read = parse(text);
  if (!read) {
    FUZZ_CHECK(ends_with_position(read.error()));
    return;
  }
  const std::string written = write(read.value());
  const Result<T> again = parse(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == read.value());
  FUZZ_CHECK(write(again.value()) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::as_text(data, size);

  JsonReader reader(text);
  try {
    reader.skip_value();
    reader.finish();
  } catch (const JsonError& e) {
    FUZZ_CHECK(ends_with_position(e.message));
  }

  check_record<EventPayload>(text, parse_event_payload_json, write_event_payload_json);
  check_record<AppSettings>(text, parse_app_settings_text, [](const AppSettings& settings) {
    std::string out;
    write_app_settings_json(settings, out);
    return out;
  });
  check_record<std::vector<Call>>(text, parse_call_chain_json, call_chain_to_json_text);
  return 0;
}
