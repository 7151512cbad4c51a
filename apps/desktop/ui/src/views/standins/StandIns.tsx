// The windows whose own views are still to come: each says what it is, in the design's own look.

export function GuideStandIn() {
  return (
    <div class="ql-content ql-standin">
      <div class="ql-page-head">
        <h1 class="ql-page-title">Cheat sheet</h1>
        <p class="ql-page-sub">The spoken commands appear here.</p>
      </div>
    </div>
  );
}
