import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installBridgeDouble, type BridgeDouble } from '../../shell/bridge_double';
import MainStandIn from './MainStandIn';

let root: HTMLElement;
let bridge: BridgeDouble;

beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
});

// Lets every pending promise of the bridge settle: a task queued now runs after them.
const flush = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

const full = (raw: string, words: number, session_id = 's-1') => ({ mode: 'full', from: 0, pieces: [], raw, words, session_id });
const append = (raw: string, words: number, session_id = 's-1') => ({ mode: 'append', from: 1, pieces: [], raw, words, session_id });

async function mount(getDoc: () => unknown) {
  bridge = installBridgeDouble({ label: 'main', commands: { get_doc: getDoc } });
  act(() => render(<MainStandIn />, root));
  await flush();
}

const shown = () => ({
  words: root.querySelector('[data-testid="words"]')?.textContent,
  text: root.querySelector('[data-testid="doc-text"]')?.textContent,
});

describe('main stand-in document', () => {
  it('asks for the document on mount, after listening, and shows its text and count', async () => {
    let listenersWhenAsked = -1;
    await mount(() => {
      listenersWhenAsked = bridge.listeners('doc');
      return full('First line.\n\nSecond paragraph.', 4);
    });
    expect(bridge.calls.map((c) => c.name)).toEqual(['get_doc']);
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
    await flush();
    expect(shown()).toEqual({ words: '1word', text: 'Newer.' });
  });

  it('shows a dash and no text when get_doc fails and nothing is published', async () => {
    bridge = installBridgeDouble({ label: 'main' });
    act(() => render(<MainStandIn />, root));
    await flush();
    expect(shown()).toEqual({ words: '—words', text: '' });
  });
});
