// The main window until its application arrives: the brand, a line on how to start, and the session's
// word count and plain text, asked for once on mount and then followed through "doc" events. Loaded on
// demand, like the application it stands for.
import { useEffect, useState } from 'preact/hooks';
import { invoke, listen } from '../../shell/bridge';
import { SmallMarkGlyph } from './SmallMarkGlyph';

interface DocPayload {
  mode?: unknown;
  raw?: unknown;
  words?: unknown;
  session_id?: unknown;
}

interface ShownDoc {
  words: number | null;
  text: string;
  sessionId: string | null;
}

const NOTHING_YET: ShownDoc = { words: null, text: '', sessionId: null };

// An "append" carries only the text after what was last published, so it extends the text shown only
// when that text is of the same session; anything else replaces it whole.
function applyDoc(shown: ShownDoc, payload: unknown): ShownDoc {
  if (!payload || typeof payload !== 'object') return shown;
  const doc = payload as DocPayload;
  const sessionId = typeof doc.session_id === 'string' ? doc.session_id : '';
  const appends = doc.mode === 'append' && shown.sessionId === sessionId;
  const raw = typeof doc.raw === 'string' ? doc.raw : '';
  return {
    words: typeof doc.words === 'number' ? doc.words : shown.words,
    text: appends ? shown.text + raw : raw,
    sessionId,
  };
}

export default function MainStandIn() {
  const [doc, setDoc] = useState<ShownDoc>(NOTHING_YET);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    let eventSeen = false;
    // Listening comes first so that nothing published while the answer is on its way is lost. An answer
    // that comes after an event may be older than it, so it counts only while no event has come.
    listen('doc', ({ payload }) => {
      eventSeen = true;
      setDoc((shown) => applyDoc(shown, payload));
    })
      .then((stop) => {
        if (gone) return stop();
        unlisten = stop;
        invoke('get_doc')
          .then((payload) => {
            if (!gone && !eventSeen) setDoc((shown) => applyDoc(shown, payload));
          })
          .catch(() => undefined);  // the events still bring the session
      })
      .catch(() => undefined);  // outside the shell there are no events
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  const { words, text } = doc;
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
          <div class="ql-doc ql-standin-doc" data-testid="doc-text">
            {text}
          </div>
        </div>
      </div>
    </div>
  );
}
