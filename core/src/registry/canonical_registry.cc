// The built-in function registry text, compiled into the program. Every engine construction reads
// it anew with Registry::load; the registry tests load it and check its index.
#include "registry/canonical_texts.h"

namespace quillon {

const std::string_view CANONICAL_REGISTRY_YAML = R"yaml(# The built-in function registry: every function a spoken or typed command can call.
#
# Each function lists the words that name it (its canonical name is a spoken form too when it has
# no underscore), the arguments in the order they are spoken, the text it acts on when the command
# names no scope, and how it is carried out: "builtin:" names an engine operation, "llm:" a
# language-model prompt. A function's position in this list is its function index.
#
# Tiers: 1 edits dictated text, 2 structures and navigates, 3 asks a language model, 4 controls
# the session itself.
#
# The loader checks every function in order and stops at the first failure; a broken text here
# stops the program, so every change must keep all checks passing (the registry tests load it).
version: 1
functions:

  # --- Editing dictated text ---
  - name: trim_fillers
    aliases: ["trim fillers", "remove fillers", "clean fillers"]
    tier: 1
    args: []
    default_scope: since_last_command
    selector_ok: true
    destructive: false
    impl: "builtin:trim_fillers"
    examples:
      - "quill trim fillers"
      - "quill trim fillers last paragraph"
  - name: delete
    aliases: ["remove", "cut"]
    tier: 1
    args: []
    default_scope: last_sentence
    selector_ok: true
    destructive: true
    impl: "builtin:delete"
    examples:
      - "quill delete last sentence"
      - "quill delete last paragraph where word starts with s"
  - name: replace
    aliases: ["swap", "fix"]
    tier: 1
    args:
      - name: a
        type: phrase
        required: true
      - name: b
        type: phrase
        required: true
        intro: with
    default_scope: everything_before_this
    selector_ok: false
    destructive: true
    impl: "builtin:replace"
    examples:
      - "quill replace cloud code with Claude Code everything before this"
  - name: redact
    aliases: ["censor"]
    tier: 1
    args:
      - name: term
        type: phrase
        required: true
    default_scope: everything_before_this
    selector_ok: false
    destructive: true
    impl: "builtin:redact"
    examples:
      - "quill redact Hartley entire session"
  - name: capitalize
    aliases: []
    tier: 1
    args:
      - name: style
        type: enum
        required: false
        values: ["sentences", "title", "upper", "lower"]
        default: sentences
    default_scope: last_sentence
    selector_ok: true
    destructive: false
    impl: "builtin:capitalize"
    examples:
      - "quill capitalize sentences last paragraph"
      - "quill capitalize title last sentence"

  # --- Breaks and markers ---
  - name: new_paragraph
    aliases: ["new paragraph", "paragraph break"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:new_paragraph"
    examples:
      - "quill new paragraph"
  - name: new_line
    aliases: ["new line", "line break"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:new_line"
    examples:
      - "quill new line"
  - name: mark
    aliases: ["set marker"]
    tier: 2
    args:
      - name: name
        type: word
        required: true
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:mark"
    examples:
      - "quill mark alpha"

  # --- Blocks ---
  - name: open
    aliases: []
    tier: 2
    args:
      - name: block
        type: enum
        required: true
        values: ["quote", "list", "verbatim"]
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:block_open"
    examples:
      - "quill open quote"
      - "quill open verbatim"
  - name: close
    aliases: []
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:block_close"
    examples:
      - "quill close"
      - "quill close all"
      - "quill close verbatim"

  # --- Language-model rewrites and session control ---
  - name: polish
    aliases: ["clean up", "tidy"]
    tier: 3
    args: []
    default_scope: last_paragraph
    selector_ok: false
    destructive: false
    impl: "llm:polish_v1"
    examples:
      - "quill polish last paragraph"
  - name: summarize
    aliases: []
    tier: 3
    args:
      - name: n
        type: int
        required: false
        intro: to
        unit: sentences
    default_scope: since_last_marker_else_last_paragraph
    selector_ok: false
    destructive: false
    impl: "llm:summarize_v1"
    examples:
      - "quill summarize"
      - "quill summarize to three sentences"
  - name: define
    aliases: []
    tier: 4
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:define"
    examples:
      - "quill define cleanup as trim fillers then polish"
  - name: rewrite
    aliases: ["reword"]
    tier: 3
    args:
      - name: instruction
        type: phrase
        required: true
    default_scope: last_paragraph
    selector_ok: false
    destructive: false
    impl: "llm:rewrite_v1"
    examples:
      - "quill rewrite make this friendlier last paragraph"
  - name: send
    aliases: ["ship"]
    tier: 4
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:send"
    examples:
      - "quill send"
  - name: discard
    aliases: ["never mind"]
    tier: 4
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:discard"
    examples:
      - "quill discard"

  # --- Variables: named points and regions ---
  - name: name
    aliases: ["name this", "call this"]
    tier: 2
    args:
      - name: name
        type: phrase
        required: true
    default_scope: last_paragraph
    selector_ok: false
    destructive: false
    impl: "builtin:var_bind"
    examples:
      - "quill name this intro"
      - "quill name meeting notes last paragraph"
  - name: rename
    aliases: []
    tier: 2
    args:
      - name: from
        type: phrase
        required: true
      - name: to
        type: phrase
        required: true
        intro: to
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_rename"
    examples:
      - "quill rename notes to meeting notes"
  - name: forget
    aliases: []
    tier: 2
    args:
      - name: name
        type: phrase
        required: true
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_forget"
    examples:
      - "quill forget intro"
  - name: go_to
    aliases: ["go to", "jump to"]
    tier: 2
    args:
      - name: name
        type: phrase
        required: true
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_goto"
    examples:
      - "quill go to intro"
  - name: variables
    aliases: ["list variables", "what variables", "my variables"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_list"
    examples:
      - "quill variables"
  - name: move
    aliases: []
    tier: 2
    args:
      - name: name
        type: phrase
        required: true
      - name: dest
        type: phrase
        required: true
        intro: to
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_move"
    examples:
      - "quill move intro to the start"
      - "quill move disclaimer to after closing"
  - name: switch
    aliases: []
    tier: 2
    args:
      - name: a
        type: phrase
        required: true
      - name: b
        type: phrase
        required: true
        intro: and
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_switch"
    examples:
      - "quill switch intro and closing"
  - name: copy
    aliases: []
    tier: 2
    args:
      - name: name
        type: phrase
        required: true
      - name: dest
        type: phrase
        required: true
        intro: to
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_copy"
    examples:
      - "quill copy greeting to the end"
  - name: insert
    aliases: []
    tier: 2
    args:
      - name: name
        type: phrase
        required: true
      - name: at
        type: phrase
        required: false
        intro: at
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_insert"
    examples:
      - "quill insert greeting"
      - "quill insert signature at closing"
  - name: keep
    aliases: []
    tier: 2
    args:
      - name: name
        type: phrase
        required: true
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_keep"
    examples:
      - "quill keep greeting"
  - name: begin
    aliases: []
    tier: 2
    args:
      - name: name
        type: phrase
        required: true
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:var_open"
    examples:
      - "quill begin intro"

  # --- Templates and the tutorial ---
  - name: template
    aliases: []
    tier: 2
    args:
      - name: name
        type: phrase
        required: true
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:template_apply"
    examples:
      - "quill template letter"
  - name: next
    aliases: ["next slot"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:template_next"
    examples:
      - "quill next"
  - name: tutorial
    aliases: ["teach me"]
    tier: 2
    args:
      - name: chapter
        type: phrase
        required: false
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:tutorial"
    examples:
      - "quill tutorial"
      - "quill tutorial templates"

  # --- Formatting what was already dictated ---
  - name: heading
    aliases: ["make heading", "as heading", "heading one"]
    tier: 1
    args: []
    default_scope: last_sentence
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_heading"
    examples:
      - "quill heading"
      - "quill heading last sentence"
  - name: subheading
    aliases: ["heading two", "sub heading"]
    tier: 1
    args: []
    default_scope: last_sentence
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_heading"
    examples:
      - "quill subheading"
  - name: subsubheading
    aliases: ["heading three", "sub sub heading"]
    tier: 1
    args: []
    default_scope: last_sentence
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_heading"
    examples:
      - "quill subsubheading"
  - name: bold
    aliases: ["make bold", "embolden"]
    tier: 1
    args: []
    default_scope: last_sentence
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_mark"
    examples:
      - "quill bold last sentence"
      - "quill bold intro"
  - name: italic
    aliases: ["italicize", "make italic"]
    tier: 1
    args: []
    default_scope: last_sentence
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_mark"
    examples:
      - "quill italicize last sentence"
  - name: strike
    aliases: ["strikethrough", "strike through"]
    tier: 1
    args: []
    default_scope: last_sentence
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_mark"
    examples:
      - "quill strike last sentence"
  - name: link_clip
    aliases: ["link to the clipboard", "link to clipboard", "link that to the clipboard"]
    tier: 1
    args: []
    default_scope: last_sentence
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_link"
    examples:
      - "quill link to the clipboard"
  - name: unformat
    aliases: ["clear formatting", "remove formatting"]
    tier: 1
    args: []
    default_scope: last_sentence
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_unformat"
    examples:
      - "quill clear formatting last paragraph"
  - name: number_list
    aliases: ["number that list", "number the list"]
    tier: 1
    args: []
    default_scope: last_paragraph
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_listkind"
    examples:
      - "quill number that list"
  - name: bullet_list
    aliases: ["bullet that list", "bullet the list"]
    tier: 1
    args: []
    default_scope: last_paragraph
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_listkind"
    examples:
      - "quill bullet that list"
  - name: check_list
    aliases: ["make that a checklist", "check that list"]
    tier: 1
    args: []
    default_scope: last_paragraph
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_listkind"
    examples:
      - "quill make that a checklist"

  # --- Dividers and format-as ---
  - name: divider
    aliases: ["horizontal rule"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:fmt_divider"
    examples:
      - "quill divider"
  - name: format_as
    aliases: ["format as"]
    tier: 3
    args:
      - name: name
        type: phrase
        required: true
    default_scope: entire_session
    selector_ok: false
    destructive: false
    impl: "llm:format_as_v1"
    examples:
      - "quill format as standup"
      - "quill format as meeting notes last paragraph"

  # --- Flow modes: they last until another flow function switches them ---
  - name: spoken_breaks
    aliases: ["spoken breaks", "manual breaks", "spoken brakes", "manual brakes"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:flow_set"
    examples:
      - "quill spoken breaks"
  - name: auto_breaks
    aliases: ["auto breaks", "automatic breaks", "auto brakes", "automatic brakes"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:flow_set"
    examples:
      - "quill auto breaks"
  - name: literal_mode
    aliases: ["literal mode", "start literal"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:flow_set"
    examples:
      - "quill literal mode"
  - name: end_literal
    aliases: ["end literal", "literal off"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:flow_set"
    examples:
      - "quill end literal"
  - name: digits
    aliases: ["numerals", "digits mode"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:flow_set"
    examples:
      - "quill digits"
  - name: spoken_numbers
    aliases: ["spoken numbers", "words for numbers"]
    tier: 2
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "builtin:flow_set"
    examples:
      - "quill spoken numbers"

  # --- Regions: named write targets in other applications ---
# >>> region verbs: disabled; each line below loses its leading "#" when they are enabled
#  - name: pin
#    aliases: []
#    tier: 2
#    args:
#      - name: name
#        type: phrase
#        required: true
#    default_scope: point
#    selector_ok: false
#    destructive: false
#    impl: "builtin:region_signal"
#    examples:
#      - "quill pin meeting notes"
#  - name: pin_selection
#    aliases: ["pin the selection", "pin selection"]
#    tier: 2
#    args:
#      - name: name
#        type: phrase
#        required: true
#        intro: as
#    default_scope: point
#    selector_ok: false
#    destructive: false
#    impl: "builtin:region_signal"
#    examples:
#      - "quill pin the selection as quote"
#  - name: unpin
#    aliases: []
#    tier: 2
#    args:
#      - name: name
#        type: phrase
#        required: false
#    default_scope: point
#    selector_ok: false
#    destructive: false
#    impl: "builtin:region_signal"
#    examples:
#      - "quill unpin"
#      - "quill unpin meeting notes"
#  - name: park
#    aliases: []
#    tier: 2
#    args:
#      - name: name
#        type: phrase
#        required: false
#    default_scope: point
#    selector_ok: false
#    destructive: false
#    impl: "builtin:region_signal"
#    examples:
#      - "quill park"
#      - "quill park meeting notes"
#  - name: sync
#    aliases: []
#    tier: 2
#    args:
#      - name: name
#        type: phrase
#        required: false
#    default_scope: point
#    selector_ok: false
#    destructive: false
#    impl: "builtin:region_signal"
#    examples:
#      - "quill sync"
#  - name: region
#    aliases: ["focus region"]
#    tier: 2
#    args:
#      - name: name
#        type: phrase
#        required: true
#    default_scope: point
#    selector_ok: false
#    destructive: false
#    impl: "builtin:region_signal"
#    examples:
#      - "quill region meeting notes"
# <<< region verbs
)yaml";

}  // namespace quillon
