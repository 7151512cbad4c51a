/*
 * Serves a small start page and its script from string literals, as an asset map keyed by path.
 * The script turns the "#pill" fragment into a class on the root element, and the page's style
 * sheet uses that class to swap the main text for the pill. When the page has the window.quillon
 * bridge, "doc" events fill the hidden word-count line.
 */
#include "shell/placeholder_assets.h"

namespace quillon::platform {
namespace {

// The script depends on names in this page: the id "words" and the class "pill" have to match on
// both sides. The class sits on the html element, so one toggle restyles both the page background
// and the two blocks.
constexpr const char* kIndexHtml = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillon</title>
<style>
  :root { color-scheme: light dark; font-family: system-ui, sans-serif; }
  body { margin: 0; padding: 2rem; }
  h1 { margin: 0 0 0.5rem; font-weight: 600; }
  #note { margin: 0; opacity: 0.7; }
  #words { margin-top: 1rem; font-variant-numeric: tabular-nums; }
  #pill { display: none; }
  html.pill, html.pill body { background: transparent; padding: 0; overflow: hidden; }
  html.pill main { display: none; }
  html.pill #pill {
    display: flex; align-items: center; justify-content: center; height: 100vh; border-radius: 999px;
    background: rgba(20, 20, 24, 0.85); color: #fff; font-size: 0.85rem;
  }
</style>
<script src="placeholder.js" defer></script>
</head>
<body>
<main>
  <h1>Quillon</h1>
  <p id="note">The interface is loading. If this page stays, this copy was built without its front end.</p>
  <p id="words" hidden></p>
</main>
<div id="pill">Quillon</div>
</body>
</html>
)html";

// The fragment is applied once at load and again on each hashchange, so the look can switch
// without a reload. A payload without a numeric `words` leaves the line as it was; 1 gives "1
// word", 0 gives "0 words".
constexpr const char* kPlaceholderJs = R"js(// The placeholder's behaviour: the pill look by fragment, the word count of the last "doc" event.
(function () {
  'use strict';
  function applyFragment() {
    document.documentElement.classList.toggle('pill', location.hash === '#pill');
  }
  applyFragment();
  window.addEventListener('hashchange', applyFragment);

  if (!window.quillon) return;
  window.quillon.listen('doc', function (message) {
    var payload = message.payload;
    if (!payload || typeof payload.words !== 'number') return;
    var words = document.getElementById('words');
    words.textContent = payload.words + (payload.words === 1 ? ' word' : ' words');
    words.hidden = false;
  });
})();
)js";

}  // namespace

// The key "placeholder.js" has to equal the src in the page, which is resolved relative to
// "index.html".
AssetMap placeholder_assets() {
  return {
      {"index.html", {"text/html; charset=utf-8", kIndexHtml}},
      {"placeholder.js", {"text/javascript; charset=utf-8", kPlaceholderJs}},
  };
}

}  // namespace quillon::platform
