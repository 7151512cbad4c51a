// The JSON shape of the flow modes and of a flow update, shared by the stored-record reader and the
// reader of front-end values so that both read the same names.
#pragma once

#include "records/json_record.h"

namespace quillon::flow_forms {

inline constexpr VariantForm kBreakModes[] = {{"auto"}, {"spoken"}};
inline constexpr VariantForm kNumberModes[] = {{"spoken"}, {"digits"}};

inline constexpr auto kFlowFields = [](auto& update, auto&& field) {
  field("breaks", update.breaks, Presence::Omitted);
  field("literal", update.literal, Presence::Omitted);
  field("numbers", update.numbers, Presence::Omitted);
};

}  // namespace quillon::flow_forms
