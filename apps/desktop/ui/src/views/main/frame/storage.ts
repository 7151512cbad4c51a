// The window's local storage, where a refusal (private mode, quota) never breaks the view.

export function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // not kept across a restart, but the window still changes
  }
}
