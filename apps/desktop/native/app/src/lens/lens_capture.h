// The import of a pending selection into a tap pill: the selection's lines become the paragraphs of
// the pill's formed text, typed words that never count as dictated ones, and the pill window switches
// to its lens view.
#pragma once

#include <string>

#include "app/application.h"
#include "pill/pill_environment.h"

namespace quillon {

// Takes the pending selection out of the pill (it is empty afterwards whatever happens) and, while the
// pill is an open tap pill with an engine and the selection holds a word, feeds its lines to the engine,
// keeps it as the take's lens capture, logs the strategy and word count, re-frames the panel and sends
// the pill {"kind":"lens"} with the formed original, the summoned application's name and the words.
void lens_capture_selection(const Application& app, const PillEnvironment& env);

// The {"kind":"lens"} payload; a null `app` without a summoned application.
std::string lens_event_payload(const std::string& original_formed, const std::optional<std::string>& app_name,
                               std::size_t words);

}  // namespace quillon
