// The cheat-sheet window ("guide"): a head with its title and "Dock into the app", and the cheat sheet
// in dense form below it. Docking asks the native side to close this window and to show the sheet as a
// floating panel of the main window; a failed request changes nothing here.
import type { JSX } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { CheatSheet } from '../../lib/CheatSheet';
import { invoke } from '../../shell/bridge';

const rootStyle: JSX.CSSProperties = {
  height: '100%',
  display: 'flex',
  flexDirection: 'column',
  background: 'var(--surface)',
  color: 'var(--ink)',
};

const headStyle: JSX.CSSProperties = {
  flex: 'none',
  display: 'flex',
  alignItems: 'center',
  gap: '10px',
  padding: '14px 16px 10px',
  borderBottom: '1px solid var(--hairline)',
};

const scrollStyle: JSX.CSSProperties = {
  flex: '1 1 auto',
  minHeight: 0,
  overflowY: 'auto',
  padding: '12px 16px 20px',
};

export function GuideWindow() {
  const root = useRef<HTMLElement>(null);
  // Ctrl+F (or Super+F) goes back to the search, its text selected, wherever the focus is.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== 'f' || !(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      const search = root.current?.querySelector<HTMLInputElement>('input[type="search"]');
      if (!search) return;
      event.preventDefault();
      search.focus();
      search.select();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  // One request at a time; the window normally closes before the answer arrives.
  const docking = useRef(false);
  const dock = () => {
    if (docking.current) return;
    docking.current = true;
    invoke('guide_dock')
      .catch(() => undefined)
      .finally(() => (docking.current = false));
  };
  return (
    <main ref={root} style={rootStyle} aria-label="Cheat sheet">
      <header style={headStyle}>
        <h1 class="ql-set-title" style={{ flex: '1 1 auto', minWidth: 0 }}>
          Cheat sheet
        </h1>
        <button
          type="button"
          class="ql-mini"
          title="Fold into the main window as a floating panel"
          onClick={dock}
        >
          Dock into the app
        </button>
      </header>
      <div style={scrollStyle} role="region" aria-label="Commands" tabIndex={0}>
        <CheatSheet dense autoFocus />
      </div>
    </main>
  );
}
