#include "console.h"

#include <algorithm>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "engine/compile.h"
#include "engine/engine.h"
#include "grammar/calls.h"
#include "grammar/fuzzy.h"
#include "grammar/parser_context.h"
#include "llm/markdown_subset.h"
#include "llm/t3_prompt.h"
#include "model/words.h"
#include "records/call_json.h"
#include "records/event_payload_json.h"
#include "records/format_as_reply.h"
#include "records/format_profile.h"
#include "records/json_reader.h"
#include "records/json_value_reader.h"
#include "records/json_writer.h"
#include "records/outcome_json.h"
#include "records/patch_json.h"
#include "records/scope_json.h"
#include "records/settings_json.h"
#include "records/template_slot_json.h"
#include "records/var_action_json.h"
#include "registry/catalogue.h"
#include "registry/registry.h"
#include "registry/render_calls.h"
#include "render/plain_text.h"
#include "render/rich_document.h"
#include "render/run_blocks.h"

namespace quillon::console {
namespace {

using nlohmann::json;

// The stored records that the `json` step reads and writes back, by the step's type name. Each reads
// with the stored-column rules (the whole text is one value) and reports the reader's error as it is,
// without the loaders' fallbacks.
template <class T>
Result<std::string> rewrite_record(std::string_view text) {
  QUILLON_TRY_ASSIGN(const T value, parse_json_text<T>(text));
  return json_text(value);
}

Result<std::string> rewrite_call_chain(std::string_view text) {
  QUILLON_TRY_ASSIGN(const auto chain, parse_call_chain_json(text));
  return call_chain_to_json_text(chain);
}

Result<std::string> rewrite_event_payload(std::string_view text) {
  QUILLON_TRY_ASSIGN(const auto payload, parse_event_payload_json(text));
  return write_event_payload_json(payload);
}

Result<std::string> rewrite_app_settings(std::string_view text) {
  QUILLON_TRY_ASSIGN(const auto settings, parse_app_settings_text(text));
  std::string out;
  write_app_settings_json(settings, out);
  return out;
}

struct RecordType {
  std::string_view name;
  Result<std::string> (*rewrite)(std::string_view text);
};

constexpr RecordType kRecordTypes[] = {
    {"calls", rewrite_call_chain},
    {"scope_phrase", rewrite_record<ScopePhrase>},
    {"selector", rewrite_record<Selector>},
    {"patch_action", rewrite_record<PatchAction>},
    {"rich_part", rewrite_record<RichPart>},
    {"var_action", rewrite_record<VarAction>},
    {"flow_update", rewrite_record<FlowUpdate>},
    {"event_payload", rewrite_event_payload},
    {"app_settings", rewrite_app_settings},
};

struct StepError {
  std::string message;
};

std::string write(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string surface_text(const Surface& surface) {
  std::string out;
  for (const auto& word : surface.words) out += (out.empty() ? "" : " ") + word;
  return out;
}

const std::string& string_arg(const json& value, std::string_view step) {
  if (!value.is_string()) throw StepError{"`" + std::string(step) + "` takes a string"};
  return value.get_ref<const std::string&>();
}

// The language-model steps: what a step would send and how its reply would be judged, without any
// model call. Each answers with its output line; a check that refuses its input answers with an
// error, an outcome of the step.

// seq: the system prompt of that event's model-backed function, or null.
std::string t3_prompt_step(const Engine& engine, const json& value) {
  if (!value.is_number_unsigned()) throw StepError{"`t3_prompt` takes an event sequence number"};
  const auto prompt = t3_system_prompt(engine, value.get<std::uint64_t>());
  return write({{"prompt", prompt ? json(*prompt) : json(nullptr)}});
}

// {"source": passage, "reply": model reply}: ok, or why the reply may not be used.
std::string meta_check_step(const Engine&, const json& value) {
  const auto source = value.is_object() ? value.find("source") : value.end();
  const auto reply = value.is_object() ? value.find("reply") : value.end();
  if (source == value.end() || reply == value.end() || !source->is_string() || !reply->is_string()) {
    throw StepError{"`meta_check` takes {\"source\": text, \"reply\": text}"};
  }
  const auto reason = check_meta_response(source->get_ref<const std::string&>(), reply->get_ref<const std::string&>());
  return write(reason ? json{{"error", *reason}} : json{{"ok", true}});
}

// text: the text trimmed, without a surrounding code fence.
std::string strip_fence_step(const Engine&, const json& value) {
  return write({{"stripped", strip_code_fence(string_arg(value, "strip_fence"))}});
}

// A rewrite reply: its rich parts as the records write them (fields in their stored order), or why it
// breaks the Markdown subset.
std::string validate_reply_step(const Engine&, const json& value) {
  const auto parts = validate_structured_reply(string_arg(value, "validate_reply"));
  if (!parts) return write({{"error", parts.error()}});
  return "{\"parts\":" + json_text(parts.value()) + "}";
}

// A format-as reply against its template's slots and the source passage: its rich parts as the records
// write them, or why the reply does not fill the template.
std::string format_as_reply_step(const Engine&, const json& value) {
  const auto slots = value.is_object() ? value.find("slots") : value.end();
  const auto source = value.is_object() ? value.find("source") : value.end();
  const auto reply = value.is_object() ? value.find("reply") : value.end();
  const Result<std::vector<TemplateSlot>> template_slots =
      slots == value.end() ? make_error("") : parse_json_value<std::vector<TemplateSlot>>(*slots);
  if (!template_slots || source == value.end() || reply == value.end() || !source->is_string() ||
      !reply->is_string()) {
    throw StepError{"`format_as_reply` takes {\"slots\": [template slot, ...], \"source\": text, \"reply\": text}"};
  }
  const auto parts = format_as_parts(reply->get_ref<const std::string&>(), *template_slots,
                                     char_count(source->get_ref<const std::string&>()));
  if (!parts) return write({{"error", parts.error()}});
  return "{\"parts\":" + json_text(parts.value()) + "}";
}

struct QueryStep {
  std::string_view name;
  std::string (*answer)(const Engine& engine, const json& value);
};

constexpr QueryStep kQuerySteps[] = {
    {"t3_prompt", t3_prompt_step},
    {"meta_check", meta_check_step},
    {"strip_fence", strip_fence_step},
    {"validate_reply", validate_reply_step},
    {"format_as_reply", format_as_reply_step},
};

const QueryStep* find_query_step(std::string_view name) {
  const auto it = std::find_if(std::begin(kQuerySteps), std::end(kQuerySteps),
                               [&](const QueryStep& query) { return query.name == name; });
  return it == std::end(kQuerySteps) ? nullptr : it;
}

class Console {
 public:
  explicit Console(std::ostream& out) : out_(out) {}

  void step(const json& line) {
    if (!line.is_object() || line.size() != 1) throw StepError{"a step is a JSON object with one key"};
    const std::string& name = line.begin().key();
    const json& value = line.begin().value();
    if (name == "normalize") {
      emit({{"normalized", normalize_token(string_arg(value, name))}});
    } else if (name == "wake") {
      emit({{"match", is_wake_word(PHONETIC_LENGTH, normalize_token(string_arg(value, name)))}});
    } else if (name == "fuzzy") {
      if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
        throw StepError{"`fuzzy` takes [spoken word, keyword]"};
      }
      emit({{"match", fuzzy_match(PHONETIC_LENGTH, normalize_token(value[0].get<std::string>()),
                                  normalize_token(value[1].get<std::string>()))}});
    } else if (name == "words") {
      emit_outcomes(engine_.ingest_words(spoken_words(value)));
    } else if (name == "command") {
      emit_outcomes(engine_.run_command(string_arg(value, name)));
    } else if (name == "typed") {
      engine_.push_typed_text(string_arg(value, name));
      emit_outcomes({});
    } else if (name == "builtins") {
      builtins_step(value);
    } else if (name == "compile") {
      const auto statement = compile_program(engine_, string_arg(value, name));
      emit(statement ? json{{"statement", debug_text(statement.value())}} : json{{"error", statement.error()}});
    } else if (name == "render_calls") {
      emit(render_calls_step(string_arg(value, name)));
    } else if (name == "show") {
      const std::string& form = string_arg(value, name);
      if (form == "view") {
        emit({{"view", view_json(*engine_.folded())}});
      } else if (const auto text = document_form(form)) {
        emit({{form, *text}});
      } else {
        throw StepError{"`show` takes \"text\", \"markdown\", \"html\", \"rtf\" or \"view\""};
      }
    } else if (name == "render_for") {
      emit(render_for_step(string_arg(value, name)));
    } else if (name == "registry") {
      registry_step(string_arg(value, name));
    } else if (name == "json") {
      emit(json_step(value));
    } else if (const QueryStep* query = find_query_step(name)) {
      out_ << query->answer(engine_, value) << '\n';
    } else {
      throw StepError{"unknown step `" + name + "`"};
    }
  }

  // Spoken words: the first word of a line after a 1000 ms pause, the rest 120 ms apart.
  void say(const std::string& line) {
    std::vector<ParseWord> words;
    for (std::string_view w : split_words(line)) words.push_back(ParseWord{std::string(w), words.empty() ? 1000u : 120u});
    engine_.ingest_words(words);
    out_ << engine_.formed_text() << '\n';
  }

  void finish() {
    json summary = {{"events", engine_.events.size()}, {"tokens", engine_.tokens.size()}};
    for (const char* form : {"text", "markdown", "html", "rtf"}) summary[form] = *document_form(form);
    emit(summary);
  }

 private:
  void registry_step(const std::string& what) {
    if (what == "surfaces") {
      json surfaces = json::array();
      for (const auto& surface : engine_.registry.surfaces()) surfaces.push_back(surface_text(surface));
      emit({{"surfaces", std::move(surfaces)}});
    } else if (what == "catalogue") {
      emit({{"catalogue", function_catalogue(engine_.registry)}});
    } else {
      throw StepError{"`registry` takes \"surfaces\" or \"catalogue\""};
    }
  }

  // Sets the named built-in texts; null clears one. Every name is checked before any is set.
  void builtins_step(const json& value) {
    if (!value.is_object()) throw StepError{"`builtins` takes an object of built-in values"};
    BuiltinValues& b = engine_.builtins;
    const std::pair<std::string_view, std::optional<std::string>*> fields[] = {
        {"date", &b.date},         {"time", &b.time},           {"app", &b.app},         {"clipboard", &b.clipboard},
        {"selection", &b.selection}, {"capture", &b.capture}, {"commit", &b.commit}};
    std::vector<std::pair<std::optional<std::string>*, std::optional<std::string>>> updates;
    for (const auto& [key, item] : value.items()) {
      const auto field = std::find_if(std::begin(fields), std::end(fields), [&](const auto& f) { return f.first == key; });
      if (field == std::end(fields)) {
        throw StepError{"unknown built-in value `" + key +
                        "` (known: date, time, app, clipboard, selection, capture, commit)"};
      }
      if (!item.is_string() && !item.is_null()) throw StepError{"built-in value `" + key + "` takes a string or null"};
      updates.emplace_back(field->second, item.is_null() ? std::nullopt : std::optional<std::string>(item.get<std::string>()));
    }
    for (auto& [target, text] : updates) *target = std::move(text);
    emit({{"ok", true}});
  }

  // [["Hello", 0], ["world.", 120]]: each word with the pause before it.
  static std::vector<ParseWord> spoken_words(const json& value) {
    if (!value.is_array()) throw StepError{"`words` takes [[word, pause ms], ...]"};
    std::vector<ParseWord> words;
    for (const json& item : value) {
      if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_number_unsigned()) {
        throw StepError{"`words` takes [[word, pause ms], ...]"};
      }
      words.push_back(ParseWord{item[0].get<std::string>(), item[1].get<std::uint64_t>()});
    }
    return words;
  }

  // One line {"outcomes": [...]} with every outcome in its JSON form.
  void emit_outcomes(const std::vector<Outcome>& outcomes) { out_ << "{\"outcomes\":" << outcomes_json(outcomes) << "}\n"; }

  // Parses a typed call chain and renders it back to words; a text that is not a whole call chain
  // answers with an error, which is an outcome of the step, not a bad script line.
  json render_calls_step(const std::string& text) const {
    ParserContext context = engine_.parser_context(ParseInput::TypedCommand);
    std::vector<ParseWord> words;
    for (std::string_view w : split_words(text)) words.push_back(ParseWord{std::string(w), 0});
    WordCursor cursor(words, context);
    auto chain = parse_call_chain(cursor);
    if (!chain || !cursor.at_end()) return {{"error", "not a call chain: " + text}};
    return {{"words", render_calls_as_words(engine_.registry, chain.value())}};
  }

  // The formed document in one of its text forms; html and rtf are the documents a rich clipboard
  // carries, written whether or not the text needs them.
  std::optional<std::string> document_form(std::string_view form) const {
    const auto doc = engine_.folded();
    if (form == "text") return render_plain_text(doc->runs);
    if (form == "markdown") return render_markdown(doc->runs);
    if (form == "html") return render_html_document(doc->runs);
    if (form == "rtf") return render_rtf_document(doc->runs);
    return std::nullopt;
  }

  // The document as the clipboard would carry it to the application with this id, without overrides;
  // a form the application is not offered is null.
  json render_for_step(const std::string& app) const {
    const FormatProfile profile = format_profile_for_app(app, {});
    const RenderedText text = render_rich_text(engine_.folded()->runs, profile.plain == PlainFormat::Markdown,
                                               profile.rich == RichFormat::RtfHtml);
    auto optional = [](const std::optional<std::string>& form) { return form ? json(*form) : json(nullptr); };
    return {{"plain", text.plain}, {"rtf", optional(text.rtf)}, {"html", optional(text.html)}};
  }

  static std::string mark_name(const BlockKind& mark) {
    static constexpr std::string_view kNames[] = {"quote", "list", "verbatim", "numbered", "check", "code",
                                                  "heading", "divider", "bold", "italic", "strike"};
    std::string name(kNames[mark.number()]);
    if (mark.kind == BlockKind::Heading) name += "(" + std::to_string(mark.level) + ")";
    return name;
  }

  // A diagnostic JSON form of the formed document, for reading what the fold produced.
  static json view_json(const DocView& doc) {
    json runs = json::array();
    for (const DocRun& run : doc.runs) {
      json marks = json::array();
      for (const BlockKind& mark : run.marks) marks.push_back(mark_name(mark));
      json r = {{"text", run.text},
                {"provenance", {{run.provenance.kind == Provenance::Kind::Word ? "word" : "event", run.provenance.seq}}},
                {"marks", marks},
                {"utterance_id", run.utterance_id},
                {"paragraph", run.paragraph},
                {"line", run.line}};
      if (run.link) r["link"] = *run.link;
      runs.push_back(std::move(r));
    }
    json tokens = json::array();
    for (const DocToken& t : doc.tokens) tokens.push_back({{"text", t.text}, {"norm", t.norm}, {"seq", t.seq}});
    json variables = json::object();
    for (const auto& [name, entry] : doc.variables) {
      variables[name] = std::visit(
          [](const auto& v) -> json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, VarEntry::Point>) {
              return {{"point", v.at_tok}};
            } else if constexpr (std::is_same_v<V, VarEntry::Region>) {
              json region = {{"start_tok", v.start_tok}, {"closed", v.closed}};
              if (v.closed) region["end_tok"] = v.end_tok;
              return {{"region", region}};
            } else if constexpr (std::is_same_v<V, VarEntry::Value>) {
              return {{"value", v.text}};
            } else {
              return {{"derived", v.program}};
            }
          },
          entry.value);
    }
    json open_blocks = json::array();
    for (const OpenBlock& b : doc.open_blocks) open_blocks.push_back({{"block_id", b.block_id}, {"kind", mark_name(b.kind)}});
    return {{"runs", runs},
            {"tokens", tokens},
            {"markers", doc.markers},
            {"variables", variables},
            {"open_blocks", open_blocks},
            {"flow",
             {{"breaks", doc.flow.breaks == BreakMode::Auto ? "auto" : "spoken"},
              {"literal", doc.flow.literal},
              {"numbers", doc.flow.numbers == NumberMode::Digits ? "digits" : "spoken"}}}};
  }

  // {"type": ..., "text": ...}: reads the text as that record and writes it back. A text that does not
  // read, or a type that is not known, answers with an error, an outcome of the step.
  static json json_step(const json& value) {
    const auto type = value.is_object() ? value.find("type") : value.end();
    const auto text = value.is_object() ? value.find("text") : value.end();
    if (type == value.end() || text == value.end() || !type->is_string() || !text->is_string()) {
      throw StepError{"`json` takes {\"type\": record type, \"text\": JSON text}"};
    }
    const std::string& name = type->get_ref<const std::string&>();
    for (const RecordType& record : kRecordTypes) {
      if (record.name != name) continue;
      const auto written = record.rewrite(text->get_ref<const std::string&>());
      return written ? json{{"written", written.value()}} : json{{"error", written.error()}};
    }
    std::string known;
    for (const RecordType& record : kRecordTypes) known += (known.empty() ? "" : ", ") + std::string(record.name);
    return {{"error", "unknown record type `" + name + "` (known: " + known + ")"}};
  }

  // {"slots": [template slot, ...], "source": passage, "reply": model reply}: {"parts": [...]} with each
  // part in its stored `rich_part` form, or {"error": ...} with why the reply gives none. No model is
  // asked; the source only sets the length bound.
  void emit(const json& value) { out_ << write(value) << '\n'; }

  std::ostream& out_;
  Engine engine_;
};

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

int run(std::istream& in, std::ostream& out, std::ostream& err, const Options& options) {
  Console console(out);
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (is_blank(line)) continue;
    if (options.say) {
      console.say(line);
      continue;
    }
    const json step = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (step.is_discarded()) {
      err << "quillon-engine: line " << number << ": not valid JSON\n";
      return 2;
    }
    try {
      console.step(step);
    } catch (const StepError& e) {
      err << "quillon-engine: line " << number << ": " << e.message << '\n';
      return 2;
    }
  }
  if (!options.say) console.finish();
  out.flush();
  return 0;
}

}  // namespace quillon::console
