// The session's plain text and word count as the Dictate page shows them until its document view comes:
// a `doc` payload of mode "append" extends the text when it is of the same session; anything else
// replaces it.

export interface DocText {
  words: number | null;
  text: string;
  sessionId: string | null;
  listening: boolean;
}

export const NO_DOC: DocText = { words: null, text: '', sessionId: null, listening: false };

interface DocPayload {
  mode?: unknown;
  raw?: unknown;
  words?: unknown;
  session_id?: unknown;
  listening?: unknown;
}

export function applyDoc(shown: DocText, payload: unknown): DocText {
  if (!payload || typeof payload !== 'object') return shown;
  const doc = payload as DocPayload;
  const sessionId = typeof doc.session_id === 'string' ? doc.session_id : '';
  const appends = doc.mode === 'append' && shown.sessionId === sessionId;
  const raw = typeof doc.raw === 'string' ? doc.raw : '';
  return {
    words: typeof doc.words === 'number' ? doc.words : shown.words,
    text: appends ? shown.text + raw : raw,
    sessionId,
    listening: doc.listening === true,
  };
}
