/*
 * Looks up a table of identifiers against a small set of overrides and compares whole profiles.
 * The rows cover overrides, built-in applications and window classes, and near misses that must
 * fall through to rich text.
 */
#include "records/format_profile.h"

#include <string>

#include <gtest/gtest.h>

namespace quillon {
namespace {

constexpr FormatProfile kMarkdown{PlainFormat::Markdown, RichFormat::None};
constexpr FormatProfile kClean{PlainFormat::Clean, RichFormat::None};
// Both the fallback for unknown identifiers and the override given to one built-in editor below,
// so that row fails if the built-in list is consulted first.
constexpr FormatProfile kRich{PlainFormat::Clean, RichFormat::RtfHtml};

TEST(FormatProfileForApp, OverridesThenKnownAppsThenRichText) {
  // One key is also in the built-in Markdown list and one is in no list, which shows that an
  // override can both replace and add a profile.
  const FormatOverrides overrides = {
      {"com.microsoft.VSCode", kRich},
      {"com.example.notes", kMarkdown},
  };
  struct Row {
    std::string bundle_id;
    FormatProfile expected;
  };
  // The near misses differ from a listed entry by letter case, a trailing blank or an added suffix
  // such as ".beta"; none may match. An empty identifier gets the rich default too.
  const Row rows[] = {
      {"com.microsoft.VSCode", kRich},  // the override beats the built-in list
      {"com.example.notes", kMarkdown},
      {"com.example.Notes", kRich},  // overrides match exactly
      {"md.obsidian", kMarkdown},
      {"dev.zed.Zed", kMarkdown},
      {"pro.writer.mac", kMarkdown},
      {"com.hnc.Discord", kMarkdown},
      {"abnerworks.Typora", kMarkdown},
      {"com.sublimetext.4", kMarkdown},
      {"net.shinyfrog.bear", kMarkdown},
      {"com.ulyssesapp.mac", kMarkdown},
      {"com.agiletortoise.Drafts-OSX", kMarkdown},
      {"com.todesktop.230313mzl4w4u92", kMarkdown},
      {"org.alacritty", kClean},
      {"com.apple.Terminal", kClean},
      {"com.apple.dt.Xcode", kClean},
      {"dev.warp.Warp-Stable", kClean},
      {"net.kovidgoyal.kitty", kClean},
      {"com.googlecode.iterm2", kClean},
      {"com.mitchellh.ghostty", kClean},
      {"Code", kMarkdown},
      {"obsidian", kMarkdown},
      {"Typora", kMarkdown},
      {"Sublime_text", kMarkdown},
      {"discord", kMarkdown},
      {"XTerm", kClean},
      {"UXTerm", kClean},
      {"URxvt", kClean},
      {"Gnome-terminal", kClean},
      {"konsole", kClean},
      {"kitty", kClean},
      {"Alacritty", kClean},
      {"Xfce4-terminal", kClean},
      {"Terminator", kClean},
      {"xterm", kRich},
      {"code", kRich},
      {"Gedit", kRich},
      {"com.apple.terminal", kRich},  // case matters
      {"com.apple.Terminal ", kRich},
      {"md.obsidian.beta", kRich},
      {"com.apple.TextEdit", kRich},
      {"", kRich},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(format_profile_for_app(row.bundle_id, overrides), row.expected) << row.bundle_id;
  }
  // Without overrides the same editor returns to its built-in Markdown profile, so the first row
  // above really did depend on the override.
  EXPECT_EQ(format_profile_for_app("com.microsoft.VSCode", {}), kMarkdown);
  EXPECT_EQ(format_profile_for_app("com.microsoft.vscode", {}), kRich);
}

}  // namespace
}  // namespace quillon
