import { describe, expect, it } from 'vitest';
import { applyTheme, chooseTheme, startThemeSync, THEME_KEY } from './theme';

const theme = () => document.documentElement.getAttribute('data-theme');

describe('theme', () => {
  it('applies exact values only: light, auto, anything else dark', () => {
    const cases: Array<[string | null, string | null]> = [
      ['light', 'light'],
      ['dark', 'dark'],
      [null, 'dark'],
      ['Light', 'dark'],
      ['LIGHT', 'dark'],
      ['', 'dark'],
      ['auto', null],
      ['Auto', 'dark'],
    ];
    for (const [stored, expected] of cases) {
      document.documentElement.setAttribute('data-theme', 'light');
      applyTheme(stored);
      expect(theme(), String(stored)).toBe(expected);
    }
  });

  it('starts from the stored value and follows other windows through storage events', () => {
    localStorage.setItem(THEME_KEY, 'light');
    const stop = startThemeSync();
    expect(theme()).toBe('light');

    const steps: Array<[string | null, string | null, string | null]> = [
      [THEME_KEY, 'auto', null],
      [THEME_KEY, 'light', 'light'],
      ['ql_other', 'auto', 'light'],  // another key changes nothing
      [THEME_KEY, null, 'dark'],  // the key removed
      [THEME_KEY, 'light', 'light'],
      [null, null, 'dark'],  // the storage cleared
    ];
    for (const [key, newValue, expected] of steps) {
      window.dispatchEvent(new StorageEvent('storage', { key, newValue }));
      expect(theme(), `${key}=${newValue}`).toBe(expected);
    }
    stop();
    window.dispatchEvent(new StorageEvent('storage', { key: THEME_KEY, newValue: 'light' }));
    expect(theme()).toBe('dark');
  });

  it('stores a choice and applies it here at once', () => {
    chooseTheme('auto');
    expect(localStorage.getItem(THEME_KEY)).toBe('auto');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    chooseTheme('light');
    expect(theme()).toBe('light');
  });
});
