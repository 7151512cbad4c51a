#include "records/template_slot_json.h"

#include <optional>
#include <utility>

#include "records/flow_argument_json.h"
#include "records/json_reader.h"
#include "records/json_record.h"
#include "records/json_value_reader.h"
#include "records/var_action_json.h"

namespace quillon {
namespace {

constexpr auto kSlotFields = [](auto& slot, auto&& field) {
  field("name", slot.name, Presence::Default);
  field("heading", slot.heading, Presence::Default);
  field("level", slot.level, Presence::Default);
  field("block", slot.block, Presence::Omitted);
  field("flow", slot.flow, Presence::Omitted);
  field("transform", slot.transform, Presence::Omitted);
};

// Reads one well-formed value of any kind at the reader's position and appends it to `out` again,
// compact. An element is taken whole before any of its forms is tried, so a syntax error inside it is
// reported as itself, and numbers are converted on the way (an out-of-range number fails here too).
void copy_value(JsonReader& r, std::string& out) {
  const int c = r.peek_token();
  bool first = true, empty = true;
  std::string key;
  switch (c) {
    case -1:
      r.fail_at_next("EOF while parsing a value");
    case 'n':
      r.take_null();
      out += "null";
      return;
    case 't':
    case 'f':
      out += r.read_bool() ? "true" : "false";
      return;
    case '"':
      append_json_string(out, r.read_string());
      return;
    case '[':
      r.open_container();
      out += '[';
      while (r.next_element(first)) {
        if (!std::exchange(empty, false)) out += ',';
        copy_value(r, out);
      }
      r.close_array();
      out += ']';
      return;
    case '{':
      r.open_container();
      out += '{';
      while (r.next_key(first, key)) {
        if (!std::exchange(empty, false)) out += ',';
        append_json_string(out, key);
        out += ':';
        r.read_colon();
        copy_value(r, out);
      }
      r.close_object();
      out += '}';
      return;
    default:
      break;
  }
  if (c != '-' && (c < '0' || c > '9')) r.fail_at_next("expected value");
  const JsonNumber n = r.read_number("");
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      out += std::to_string(n.unsigned_value);
      return;
    case JsonNumber::Kind::Negative:
      out += std::to_string(n.negative_value);
      return;
    case JsonNumber::Kind::Float:
      out += float_text(n.float_value);  // always with a fraction or an exponent
      return;
  }
}

// The slot an element stands for, tried as a record (object or array) and then as a bare name; none
// when it fits neither. `element` is the element's compact text.
std::optional<TemplateSlot> slot_from_element(std::string_view element) {
  JsonReader r(element);
  TemplateSlot slot;
  try {
    switch (r.peek_token()) {
      case '{':
      case '[':
        read_record(r, "struct TemplateSlot", slot, kSlotFields);
        r.finish();
        return slot;
      case '"':
        slot.name = r.read_string();
        return slot;
      default:
        return std::nullopt;
    }
  } catch (JsonError&) {
    return std::nullopt;
  }
}

}  // namespace

void write_template_slot_json(JsonWriter& w, const TemplateSlot& slot) { write_record(w, slot, kSlotFields); }

void write_template_slots_json(JsonWriter& w, const std::vector<TemplateSlot>& slots) {
  w.begin_array();
  for (const TemplateSlot& slot : slots) write_template_slot_json(w, slot);
  w.end_array();
}

std::string template_slots_to_json_text(const std::vector<TemplateSlot>& slots) {
  JsonWriter w;
  write_template_slots_json(w, slots);
  return w.take();
}

Result<std::vector<TemplateSlot>> parse_template_slots_json(std::string_view text) {
  JsonReader r(text);
  std::vector<TemplateSlot> slots;
  try {
    r.read_array("a sequence", [&] {
      std::string element;
      copy_value(r, element);
      std::optional<TemplateSlot> slot = slot_from_element(element);
      if (!slot) {
        // The list reading stops after the element's closing bracket, or after the comma that
        // follows it and the white space after that.
        if (const int next = r.peek_token(); next == ']') {
          r.advance();
        } else if (next == ',') {
          r.advance();
          r.peek_token();
        }
        r.fail(kSlotMismatchMessage);
      }
      slots.push_back(std::move(*slot));
    });
    r.finish();
  } catch (JsonError& e) {
    return make_error(std::move(e.message));
  }
  return slots;
}

namespace {

constexpr FieldInfo kSlotArgumentFields[] = {
    {"name", Presence::Default},      {"heading", Presence::Default}, {"level", Presence::Default},
    {"block", Presence::Omitted},     {"flow", Presence::Omitted},    {"transform", Presence::Omitted},
};

std::uint8_t read_slot_level_value(const nlohmann::json& value) {
  if (!value.is_number_integer()) fail_json_value_type(value, "u8");
  if (value.is_number_unsigned() ? value.get<std::uint64_t>() > 255
                                 : (value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255))
    fail_json_value("invalid value: " + describe_json_value(value) + ", expected u8");
  return static_cast<std::uint8_t>(value.get<std::int64_t>());
}

}  // namespace

void read_json_value(const nlohmann::json& value, TemplateSlot& slot) {
  slot = TemplateSlot{};
  read_record_value_fields(value, "struct TemplateSlot", kSlotArgumentFields, false,
                           [&](std::size_t index, const nlohmann::json& field) {
                             switch (index) {
                               case 0: read_json_value(field, slot.name); break;
                               case 1: read_json_value(field, slot.heading); break;
                               case 2: slot.level = read_slot_level_value(field); break;
                               case 3: read_json_value(field, slot.block); break;
                               case 4: read_json_value(field, slot.flow); break;
                               default: read_json_value(field, slot.transform); break;
                             }
                           });
}

}  // namespace quillon
