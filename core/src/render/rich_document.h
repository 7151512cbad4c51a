// The formed document as another application receives it: the plain text (clean prose or Markdown)
// and, for targets that take rich text, a complete RTF document and an HTML fragment written from the
// document's blocks. List nesting is flattened: items of one kind in a row form one list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fold/doc_view.h"

namespace quillon {

// The text in the forms a target may take. With `rtf` or `html` present the text can only be pasted.
struct RenderedText {
  std::string plain;
  std::optional<std::string> rtf;
  std::optional<std::string> html;
  bool operator==(const RenderedText&) const = default;
};

// Whether the runs say more than plain text can: a link, or a mark other than quotation, list or
// verbatim (a heading, emphasis, code...). Without such a run every target gets the plain text alone.
bool runs_need_rich_text(const std::vector<DocRun>& runs);

// "{\rtf1...}" with Helvetica for text and Menlo for code; blank-line paragraph breaks are two \par.
std::string render_rtf_document(const std::vector<DocRun>& runs);

// Paragraphs, lists, headings, code and quotations as HTML elements; no document or body element.
std::string render_html_document(const std::vector<DocRun>& runs);

// The plain form is Markdown when `markdown` is asked for and the runs need more than plain text;
// the RTF and HTML copies come only when `rich_copies` is asked for and the runs need them.
RenderedText render_rich_text(const std::vector<DocRun>& runs, bool markdown, bool rich_copies);

}  // namespace quillon
