// The do card held by the main window: its intent, its program and preview, and the buttons and keys that
// apply, cancel, edit or keep it as a macro.
import { useEffect, useRef, useState } from 'preact/hooks';
import { DiffView } from '../../../lib/DiffView';
import { invoke } from '../../../shell/bridge';
import { useFrame, useMain } from '../frame/context';
import type { DoCard } from '../frame/docCard';

const send = (name: string, args: Record<string, unknown>) => void invoke(name, args).catch(() => {});

interface Preview {
  formed_before?: unknown;
  formed_after?: unknown;
  changes_nothing?: unknown;
  steps?: unknown;
}

interface Step {
  tier?: unknown;
  function?: unknown;
  instruction?: unknown;
  scope_phrase?: unknown;
}

const str = (value: unknown) => (typeof value === 'string' ? value : '');

export function programLines(card: DoCard): string[] {
  if (card.programs && card.programs.length > 0) return card.programs;
  return card.program ? [card.program] : [];
}

function PreviewView({ preview }: { preview: Preview }) {
  const steps = Array.isArray(preview.steps) ? (preview.steps as Step[]) : [];
  const before = str(preview.formed_before);
  const after = str(preview.formed_after);
  return (
    <div class="ql-docard-preview">
      {preview.changes_nothing === true ? (
        <p>this program changes nothing</p>
      ) : (
        before !== after && (
          <p class="ql-diff-text">
            <DiffView before={before} after={after} />
          </p>
        )
      )}
      {steps
        .filter((step) => step.tier === 3 || step.tier === '3')
        .map((step, i) => (
          <p key={i} class="ql-docard-step">
            {'◇ ' + str(step.function) + (str(step.instruction) ? ` “${str(step.instruction)}”` : '') + ' · ' + str(step.scope_phrase) +
              ' — runs after approval, with its own diff'}
          </p>
        ))}
    </div>
  );
}

export function DoCardSheet({ commandInput }: { commandInput: { current: HTMLInputElement | null } }) {
  const frame = useFrame();
  const card = useMain((s) => s.docCard);
  const [naming, setNaming] = useState<string | null>(null);
  const latest = useRef(card);
  latest.current = card;

  useEffect(() => {
    if (card?.state !== 'ready') setNaming(null);
  }, [card]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const held = latest.current;
      if (!held) return;
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        if (held.state !== 'compiling') send('docard_apply', { id: held.id });
      } else if (event.key === 'Escape') {
        event.preventDefault();
        send('docard_cancel', { id: held.id });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (!card) return null;
  const lines = programLines(card);
  const ready = (card.state === 'ready' || card.state === 'stale') && lines.length > 0;
  const saveMacro = (name: string) => {
    invoke('docard_save_macro', { id: card.id, name }).catch((error) => frame.addToast('err', String(error)));
    setNaming(null);
  };
  return (
    <div class="ql-sheet ql-docard" role="region" aria-label="do card">
      <p class="ql-docard-intent">
        <em>“{card.intent}”</em>
      </p>
      {card.state === 'compiling' && <p class="ql-shimmer">compiling…</p>}
      {card.state === 'error' && (
        <>
          <p class="ql-docard-error">{card.message || "couldn't compile that"}</p>
          <div class="ql-docard-acts">
            {card.retryable && (
              <button type="button" class="ql-btn" onClick={() => send('docard_retry', { id: card.id })}>
                retry
              </button>
            )}
            <button type="button" class="ql-btn ghost" onClick={() => frame.store.set({ docCard: null })}>
              dismiss
            </button>
          </div>
        </>
      )}
      {ready && (
        <>
          <ol class="ql-docard-program">
            {lines.map((line, i) => (
              <li key={i} class="ql-mono">
                {(lines.length > 1 ? `${i + 1}. ` : '') + 'quill ' + line}
              </li>
            ))}
          </ol>
          {card.state === 'stale' && <p class="ql-flash ql-docard-stale">{card.message || 'document changed — review again'}</p>}
          {card.preview !== undefined && card.preview !== null && <PreviewView preview={card.preview as Preview} />}
          <div class="ql-docard-acts">
            <button type="button" class="ql-btn primary" onClick={() => send('docard_apply', { id: card.id })}>
              Apply Ctrl+⏎
            </button>
            <button type="button" class="ql-btn" onClick={() => send('docard_cancel', { id: card.id })}>
              Cancel esc
            </button>
            <button type="button" class="ql-btn ghost" onClick={() => {
              const input = commandInput.current;
              if (input) {
                input.value = lines.join(' then ');
                input.dispatchEvent(new Event('input', { bubbles: true }));
              }
              send('docard_cancel', { id: card.id });
              setTimeout(() => commandInput.current?.focus(), 50);
            }}>
              Edit program
            </button>
            {lines.length <= 1 &&
              (naming === null ? (
                <button type="button" class="ql-btn ghost" onClick={() => setNaming('')}>
                  Save as macro…
                </button>
              ) : (
                <input class="ql-input" aria-label="macro name" placeholder="macro name" value={naming} ref={(el) => el?.focus()}
                  onInput={(event) => setNaming((event.currentTarget as HTMLInputElement).value)}
                  onKeyDown={(event) => {
                    event.stopPropagation();
                    if (event.key === 'Enter' && naming.trim() !== '') saveMacro(naming.trim());
                    else if (event.key === 'Escape') setNaming(null);
                  }} />
              ))}
          </div>
        </>
      )}
      <p class="ql-docard-note">“quill confirm” applies · “quill cancel” dismisses</p>
    </div>
  );
}
