// The built-in filler list, compiled into the program. Engines keep its enabled entries as the word
// list "fillers"; the settings field of the same name starts as this list.
#include "registry/canonical_texts.h"

namespace quillon {

const std::string_view CANONICAL_FILLERS_YAML = R"yaml(# Words and phrases that carry no meaning in dictation; trim fillers removes the enabled ones.
# Disabled entries often carry meaning, so the user switches them on deliberately.
version: 1
fillers:
  - {text: "um", enabled: true}
  - {text: "uh", enabled: true}
  - {text: "uhh", enabled: true}
  - {text: "umm", enabled: true}
  - {text: "er", enabled: true}
  - {text: "erm", enabled: true}
  - {text: "ah", enabled: true}
  - {text: "hmm", enabled: true}
  - {text: "mm-hmm", enabled: true}
  - {text: "you know", enabled: true}
  - {text: "i mean", enabled: true}
  - {text: "sort of", enabled: true}
  - {text: "kind of", enabled: true}
  - {text: "like", enabled: false}
  - {text: "basically", enabled: false}
  - {text: "actually", enabled: false}
  - {text: "literally", enabled: false}
  - {text: "right", enabled: false}
  - {text: "so", enabled: false, position: initial}  # only at the start of a sentence
)yaml";

}  // namespace quillon
