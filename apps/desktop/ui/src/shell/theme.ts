// The colour theme of every window: `ql_theme` in the shared local storage, applied as the root
// element's data-theme. Comparisons are exact: anything but "light" or "auto" is dark.

export const THEME_KEY = 'ql_theme';

export type ThemeChoice = 'dark' | 'light' | 'auto';

export function applyTheme(value: string | null, root: HTMLElement = document.documentElement): void {
  if (value === 'auto') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', value === 'light' ? 'light' : 'dark');
}

function storedTheme(): string | null {
  try {
    return localStorage.getItem(THEME_KEY);
  } catch {
    return null;  // storage refused: the default theme stands
  }
}

/** Applies the stored theme now and every later change made in another window; returns the unsubscribe. */
export function startThemeSync(): () => void {
  applyTheme(storedTheme());
  const onStorage = (event: StorageEvent) => {
    // A cleared storage (key null) removes the choice too.
    if (event.key === THEME_KEY || event.key === null) applyTheme(event.key === null ? null : event.newValue);
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}

/** Stores the choice and applies it in this window; the others follow through their storage events. */
export function chooseTheme(choice: ThemeChoice): void {
  try {
    localStorage.setItem(THEME_KEY, choice);
  } catch {
    // not kept across a restart, but the window still changes
  }
  applyTheme(choice);
}
