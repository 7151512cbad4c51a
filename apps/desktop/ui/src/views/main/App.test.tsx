import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { BridgeDouble } from '../../shell/bridge_double';
import { click, installMainBridge, mountApp, navButton, settle, type Mounted } from './testing';

let app: Mounted | undefined;
afterEach(() => app?.unmount());

const pieces = (...texts: string[]) => texts.map((text, i) => ({ prefix: i === 0 ? '' : ' ', text, provenance: { tok: { seq: i + 1 } } }));
const full = (texts: string[], session_id = 's-1') => ({ mode: 'full', from: 0, pieces: pieces(...texts), raw: texts.join(' '), words: texts.length, session_id });
const append = (from: number, texts: string[]) => ({
  mode: 'append', from, pieces: texts.map((text) => ({ prefix: ' ', text })), raw: ' ' + texts.join(' '), words: from + texts.length, session_id: 's-1',
});

let bridge: BridgeDouble;

async function mount(getDoc: () => unknown) {
  bridge = installMainBridge({ get_doc: getDoc });
  app = await mountApp({}, {}, bridge);
  click(navButton(app.root, 'Dictate'));
}

const shown = () => ({ words: app?.frame.store.get().doc.words, text: app?.root.querySelector('.ql-doc')?.textContent ?? null });

describe('main window document', () => {
  it('asks for the document after listening, and the Dictate page shows its text', async () => {
    let listenersWhenAsked = -1;
    await mount(() => {
      listenersWhenAsked = bridge.listeners('doc');
      return full(['First', 'line.']);
    });
    expect(bridge.calls.filter((c) => c.name === 'get_doc')).toHaveLength(1);
    expect(listenersWhenAsked).toBe(1);
    expect(shown()).toEqual({ words: 2, text: 'First line.' });
  });

  it.each([
    ['full replaces', full(['Other', 'text.']), 'Other text.', 1],
    ['an aligned append extends', append(2, ['And', 'more.']), 'Hello there. And more.', 1],
    ['an append that does not line up fetches the document again', append(3, ['Lost.']), 'Hello there.', 2],
    ['a full of another session replaces', full(['Fresh.'], 's-2'), 'Fresh.', 1],
  ])('an event after mount: %s', async (_, event, text, fetches) => {
    await mount(() => full(['Hello', 'there.']));
    act(() => bridge.emit('doc', event));
    await settle();
    expect(shown().text).toBe(text);
    expect(bridge.calls.filter((c) => c.name === 'get_doc')).toHaveLength(fetches);
  });

  it('shows the empty state when get_doc fails and nothing is published', async () => {
    await mount(() => {
      throw 'no session';
    });
    expect(shown()).toEqual({ words: 0, text: null });
    expect(app?.root.querySelector('.ql-empty strong')?.textContent).toBe('Start listening and speak.');
  });
});
