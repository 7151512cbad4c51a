import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { BridgeDouble } from '../../shell/bridge_double';
import { click, installMainBridge, mountApp, navButton, settle, type Mounted } from './testing';

let app: Mounted | undefined;
afterEach(() => app?.unmount());

const full = (raw: string, words: number, session_id = 's-1') => ({ mode: 'full', from: 0, pieces: [], raw, words, session_id });
const append = (raw: string, words: number, session_id = 's-1') => ({ mode: 'append', from: 1, pieces: [], raw, words, session_id });

let bridge: BridgeDouble;

async function mount(getDoc: () => unknown) {
  bridge = installMainBridge({ get_doc: getDoc });
  app = await mountApp({}, {}, bridge);
  click(navButton(app.root, 'Dictate'));
}

const shown = () => ({
  words: app?.root.querySelector('[data-testid="words"]')?.textContent,
  text: app?.root.querySelector('[data-testid="doc-text"]')?.textContent,
});

describe('main window document', () => {
  it('asks for the document after listening, and the Dictate page shows its text and count', async () => {
    let listenersWhenAsked = -1;
    await mount(() => {
      listenersWhenAsked = bridge.listeners('doc');
      return full('First line.\n\nSecond paragraph.', 4);
    });
    expect(bridge.calls.filter((c) => c.name === 'get_doc')).toHaveLength(1);
    expect(listenersWhenAsked).toBe(1);
    expect(shown()).toEqual({ words: '4words', text: 'First line.\n\nSecond paragraph.' });
  });

  it.each([
    ['full replaces', full('Other text.', 2), 'Other text.'],
    ['append extends', append(' And more.', 4), 'Hello there. And more.'],
    ['append of another session replaces', append('Fresh.', 1, 's-2'), 'Fresh.'],
  ])('an event after mount: %s', async (_, event, text) => {
    await mount(() => full('Hello there.', 2));
    act(() => bridge.emit('doc', event));
    expect(shown()).toEqual({ words: `${event.words}${event.words === 1 ? 'word' : 'words'}`, text });
  });

  it('keeps an event that arrives before the answer to get_doc', async () => {
    let answer: (value: unknown) => void = () => {};
    await mount(() => new Promise((resolve) => (answer = resolve)));
    act(() => bridge.emit('doc', full('Newer.', 1)));
    answer(full('Older restored text.', 3));
    await settle();
    expect(shown()).toEqual({ words: '1word', text: 'Newer.' });
  });

  it('shows a dash and no text when get_doc fails and nothing is published', async () => {
    await mount(() => {
      throw 'no session';
    });
    expect(shown()).toEqual({ words: '—words', text: '' });
  });
});
