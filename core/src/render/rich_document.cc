/*
 * Writes a run list as RTF or HTML and decides which forms a target receives. Both writers first
 * have the runs grouped into blocks, then emit one block after another. RTF blocks stand alone
 * apart from the separator before them, while HTML neighbours can share an element, so a small
 * writer remembers what is open between blocks. The top-level function asks whether the runs need
 * rich text before it renders any of those forms.
 */
#include "render/rich_document.h"

#include <cstdint>
#include <string_view>
#include <variant>

#include "render/plain_text.h"
#include "render/rich_inline.h"
#include "render/run_blocks.h"

namespace quillon {
namespace {

// The opening brace stays unmatched here, and the document function adds the closing one last. The
// final space ends the font size control word, so that a digit at the start of the text isn't read
// as part of the size.
constexpr std::string_view kRtfHeader = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Helvetica;}{\\f1 Menlo;}}\\f0\\fs24 ";

// Code keeps its words as dictated: no inline styling, only escaping.
template <class Escape>
std::string code_text(const RunBlock& block, Escape escape) {
  // Runs are escaped one at a time with the function of the target format, so the joining spaces
  // are added unescaped. A space is written only once there is output, so empty leading runs add
  // none.
  std::string out;
  for (const DocRun* run : block.runs) {
    if (!out.empty()) out += ' ';
    out += escape(run->text);
  }
  return out;
}

// Returns null for a block that isn't a list item. The pointer refers into the block and is valid
// only as long as the block is.
const BlockKind* item_list(const RunBlock& block) {
  const auto* item = std::get_if<LineKind::Item>(&block.kind.value);
  return item != nullptr ? &item->list : nullptr;
}

// Zero means "not a heading", which lets callers fetch and test the level in one condition.
std::uint8_t heading_level(const RunBlock& block) {
  const auto* heading = std::get_if<LineKind::Heading>(&block.kind.value);
  return heading != nullptr ? heading->level : 0;
}

bool is_code(const RunBlock& block) { return std::holds_alternative<LineKind::Code>(block.kind.value); }
bool is_divider(const RunBlock& block) { return std::holds_alternative<LineKind::Divider>(block.kind.value); }

// The four open elements of the HTML writer and how each one closes.
class HtmlWriter {
 public:
  // The size is only an estimate that saves reallocations; the string still grows beyond it when
  // needed.
  explicit HtmlWriter(std::size_t runs) { out_.reserve(16 * runs); }

  // Works in a fixed order: close what this block can't continue, switch the quotation if it
  // changes, then open or extend the block's own element. For two numbered items and a bullet, the
  // second item finds its list open and adds only an item, while the bullet closes the ordered
  // list and opens an unordered one.
  void block(const RunBlock& block) {
    const BlockKind* list = item_list(block);
    if (!is_code(block)) close_code();
    if (list != nullptr) {
      if (!list_open(*list)) {
        close_paragraph();
        close_list();
      }
    } else {
      close_list();
      // Without a break the paragraph stays open, and the text branch below joins this block to it
      // with a line break.
      if (block.para_break) close_paragraph();
    }
    if (block.quoted != quote_) {
      // An open code element is closed too, so the quotation's tag never cuts through <pre><code>;
      // the next code line opens its own.
      close_code();
      close_paragraph();
      close_list();
      out_ += block.quoted ? "<blockquote>" : "</blockquote>";
      quote_ = block.quoted;
    }
    if (list != nullptr) {
      // Asked a second time because a change of quotation may have closed the list since the first
      // check.
      if (!list_open(*list)) {
        out_ += list->kind == BlockKind::Numbered ? "<ol>" : "<ul>";
        list_ = *list;
      }
      out_ += "<li>";
      if (list->kind == BlockKind::Check) out_ += "\u2610 ";
      out_ += render_html_runs(block.runs);
      out_ += "</li>";
    } else if (const std::uint8_t level = heading_level(block); level != 0) {
      close_paragraph();
      close_list();
      const std::string tag = "h" + std::to_string(level);
      out_ += "<" + tag + ">" + render_html_runs(block.runs) + "</" + tag + ">";
    } else if (is_code(block)) {
      close_paragraph();
      close_list();
      // Code blocks in a row share one element, so only the first opens it and later ones start on
      // a new line inside it.
      out_ += code_ ? "\n" : "<pre><code>";
      out_ += code_text(block, html_escape);
      code_ = true;
    } else if (is_divider(block)) {
      close_paragraph();
      close_list();
      out_ += "<hr>";
    } else {
      out_ += paragraph_ ? "<br>" : "<p>";
      out_ += render_html_runs(block.runs);
      paragraph_ = true;
    }
  }

  // Inner elements close before the quotation that surrounds them. The buffer is moved out, so
  // this can be called only on a writer that is being given up.
  std::string finish() && {
    close_code();
    close_paragraph();
    close_list();
    if (quote_) out_ += "</blockquote>";
    return std::move(out_);
  }

 private:
  // Compares the kind alone, so bullet and check items get separate lists although both use the
  // same element.
  bool list_open(const BlockKind& list) const { return list_ && list_->kind == list.kind; }
  // Like the other two closers, does nothing when its element isn't open, so callers needn't check
  // first.
  void close_code() {
    if (code_) out_ += "</code></pre>";
    code_ = false;
  }
  void close_paragraph() {
    if (paragraph_) out_ += "</p>";
    paragraph_ = false;
  }
  void close_list() {
    // The closing tag comes from the kind stored at opening, so this must run before another list
    // is recorded.
    if (list_) out_ += list_->kind == BlockKind::Numbered ? "</ol>" : "</ul>";
    list_.reset();
  }

  std::string out_;
  // At most one of list, paragraph and code is open at a time, since each branch closes the others
  // before opening its own. The quotation is separate and may surround any of them.
  std::optional<BlockKind> list_;
  bool paragraph_ = false;
  bool code_ = false;
  bool quote_ = false;
};

}  // namespace

bool runs_need_rich_text(const std::vector<DocRun>& runs) {
  for (const DocRun& run : runs) {
    if (run.link) return true;
    for (const BlockKind& mark : run.marks) {
      // Numbered and check items count as needing rich text, while a bullet list alone doesn't.
      if (mark.kind != BlockKind::Quote && mark.kind != BlockKind::List && mark.kind != BlockKind::Verbatim) {
        return true;
      }
    }
  }
  return false;
}

std::string render_rtf_document(const std::vector<DocRun>& runs) {
  std::string out;
  out.reserve(16 * runs.size() + 128);
  out += kRtfHeader;
  bool first = true;
  for (const RunBlock& block : build_runs(runs)) {
    // The first block never gets a separator, whatever its break flag says.
    if (!first) out += block.para_break ? "\\par \\par " : "\\par ";
    first = false;
    const BlockKind* list = item_list(block);
    const bool indented = list != nullptr || block.quoted;
    if (indented) out += "\\li360 ";
    if (list != nullptr) {
      if (list->kind == BlockKind::Numbered) {
        // The number is written as ordinary text; the HTML writer leaves counting to the ordered
        // list element.
        out += std::to_string(block.number) + ". ";
      } else {
        // The question mark is what readers without Unicode support show instead of the symbol.
        out += list->kind == BlockKind::Check ? "\\u9744? " : "\\u8226? ";
      }
      out += render_rtf_runs(block.runs);
    } else if (const std::uint8_t level = heading_level(block); level != 0) {
      // Sizes are in half-points, so the levels come out at 18, 15 and 13 points. The group's
      // closing brace restores the earlier size and weight.
      out += level == 1 ? "{\\b\\fs36 " : level == 2 ? "{\\b\\fs30 " : "{\\b\\fs26 ";
      out += render_rtf_runs(block.runs);
      out += "}";
    } else if (is_code(block)) {
      out += "{\\f1 " + code_text(block, rtf_escape) + "}";
    } else if (is_divider(block)) {
      out += "\\emdash\\emdash\\emdash ";
    } else {
      out += render_rtf_runs(block.runs);
    }
    if (indented) out += "\\li0 ";
  }
  out += "}";
  return out;
}

std::string render_html_document(const std::vector<DocRun>& runs) {
  HtmlWriter writer(runs.size());
  for (const RunBlock& block : build_runs(runs)) writer.block(block);
  return std::move(writer).finish();
}

RenderedText render_rich_text(const std::vector<DocRun>& runs, bool markdown, bool rich_copies) {
  RenderedText text;
  // This comes before both options, so even a request for Markdown and rich copies yields only
  // plain text here.
  if (!runs_need_rich_text(runs)) {
    text.plain = render_plain_text(runs);
    return text;
  }
  text.plain = markdown ? render_markdown(runs) : render_plain_text(runs);
  if (rich_copies) {
    text.rtf = render_rtf_document(runs);
    text.html = render_html_document(runs);
  }
  return text;
}

}  // namespace quillon
