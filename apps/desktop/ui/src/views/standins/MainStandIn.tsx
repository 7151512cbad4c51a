// The main window until its application arrives: the brand, a line on how to start, and the word
// count of the session from its "doc" events. Loaded on demand, like the application it stands for.
import { useEffect, useState } from 'preact/hooks';
import { listen } from '../../shell/bridge';
import { SmallMarkGlyph } from './SmallMarkGlyph';

interface DocPayload {
  words?: unknown;
}

export default function MainStandIn() {
  const [words, setWords] = useState<number | null>(null);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen<DocPayload>('doc', ({ payload }) => {
      if (payload && typeof payload.words === 'number') setWords(payload.words);
    })
      .then((stop) => (gone ? stop() : (unlisten = stop)))
      .catch(() => undefined);  // outside the shell there are no events
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  return (
    <div class="ql-content ql-standin">
      <div class="ql-page-head">
        <div class="ql-standin-brand">
          <SmallMarkGlyph />
          <h1 class="ql-page-title">Quillon</h1>
        </div>
        <p class="ql-page-sub">Dictation is ready. Hold your dictation key and speak; the session window fills in here.</p>
      </div>
      <div class="ql-page-scroll">
        <div class="ql-card ql-standin-card">
          <div class="ql-hud-h">Current session</div>
          <div class="ql-stat" data-testid="words">
            {words === null ? '—' : words}
            <span>{words === 1 ? 'word' : 'words'}</span>
          </div>
        </div>
      </div>
    </div>
  );
}

