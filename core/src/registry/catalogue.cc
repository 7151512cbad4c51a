/*
 * Turns the registry into JSON objects that list how each function may be spoken, its arguments
 * and its default scope. registry_catalogue_next filters and steps through the registry by the
 * caller's cursor, and catalogue_object builds one object with help from the two description
 * functions. function_catalogue drains that iterator from cursor 0. No state is kept here between
 * calls, so the cursor alone holds the position.
 */
#include "registry/catalogue.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillon {
namespace {

// Matched against impl_kind, so a function stays out of the catalogue whatever name or aliases it
// has.
constexpr std::array<ImplKind, 6> kLeftOut = {ImplKind::Send,     ImplKind::Define,    ImplKind::Discard,
                                              ImplKind::Tutorial, ImplKind::BlockOpen, ImplKind::BlockClose};

// The type descriptions match how calls are rendered as words: phrases quoted, integers in digits.
std::string_view type_description(ArgType type) {
  switch (type) {
    case ArgType::Phrase: return "phrase (double-quoted)";
    case ArgType::Word: return "word (one lowercase word, no quotes)";
    case ArgType::Enum: return "enum";
    case ArgType::Int: return "integer (digits)";
  }
  return "";
}

std::string_view scope_description(DefaultScope scope) {
  switch (scope) {
    case DefaultScope::LastSentence: return "last sentence";
    case DefaultScope::LastParagraph: return "last paragraph";
    case DefaultScope::SinceLastCommand: return "since last command";
    case DefaultScope::EverythingBeforeThis: return "everything before this";
    case DefaultScope::EntireSession: return "entire session";
    case DefaultScope::Point: return "point (end of document)";
    case DefaultScope::SinceLastMarkerElseLastParagraph: return "since last marker, else last paragraph";
  }
  return "";
}

nlohmann::json catalogue_object(const FunctionSpec& fn) {
  nlohmann::json surface = nlohmann::json::array();
  // A name with an underscore is not a spoken form, so such a function is represented by its
  // aliases alone. "delete" is listed first in its own surface array.
  if (fn.name.find('_') == std::string::npos) surface.push_back(fn.name);
  for (const auto& alias : fn.aliases) surface.push_back(alias);

  nlohmann::json args = nlohmann::json::array();
  for (const ArgSpec& arg : fn.args) {
    nlohmann::json object = {{"name", arg.name}, {"type", type_description(arg.type)}, {"required", arg.required}};
    // Optional details are left out as keys when unset, not written as null, so a reader must test
    // for their presence.
    if (arg.intro) object["write_before_value"] = *arg.intro;
    if (arg.unit) object["write_after_value"] = *arg.unit;
    if (!arg.values.empty()) object["values"] = arg.values;
    if (arg.default_value) object["default"] = *arg.default_value;
    args.push_back(std::move(object));
  }
  return {{"surface", std::move(surface)},
          {"tier", fn.tier},
          {"args", std::move(args)},
          {"default_scope", scope_description(fn.default_scope)},
          {"selector_ok", fn.selector_ok},
          {"destructive", fn.destructive}};
}

}  // namespace

std::optional<nlohmann::json> registry_catalogue_next(const Registry& registry, std::size_t& cursor) {
  const auto& functions = registry.functions();
  while (cursor < functions.size()) {
    // The cursor moves before the filter runs, so a skipped function is not looked at again and
    // the next call resumes after the returned one. At the end the cursor equals functions.size(),
    // and further calls keep yielding nothing.
    const FunctionSpec& fn = functions[cursor++];
    if (std::find(kLeftOut.begin(), kLeftOut.end(), fn.impl_kind) != kLeftOut.end()) continue;
    return catalogue_object(fn);
  }
  return std::nullopt;
}

std::vector<nlohmann::json> function_catalogue(const Registry& registry) {
  std::vector<nlohmann::json> out;
  std::size_t cursor = 0;
  while (auto object = registry_catalogue_next(registry, cursor)) out.push_back(std::move(*object));
  return out;
}

}  // namespace quillon
