import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { installBridgeDouble, type BridgeDouble, type CommandAnswer } from '../../shell/bridge_double';
import { RegionCardView } from './RegionCardView';
import { flush, useTestRoot } from '../../test_render';

let bridge: BridgeDouble;
const root = useTestRoot();

const card = (fields: Record<string, unknown> = {}) => ({
  app: 'gedit',
  attached: false,
  md: '**ignored**',
  name: 'Meeting Notes',
  slug: 'meeting-notes',
  text: 'First line.\nSecond line.',
  tier: 'a',
  ...fields,
});

// The native side answers region_card_state with `state`, or does not know the command at all.
async function mount(state?: CommandAnswer, slug = 'meeting-notes') {
  const commands: Record<string, CommandAnswer> = { region_action: () => null };
  if (state) commands.region_card_state = state;
  bridge = installBridgeDouble({ label: `region-${slug}`, commands });
  act(() => render(<RegionCardView slug={slug} />, root()));
  await flush();
}

const emit = (payload: unknown) => act(() => bridge.emit('region_card', payload));
const $ = (selector: string) => root().querySelector<HTMLElement>(selector);
const button = (label: string) =>
  Array.from(root().querySelectorAll('button')).find((b) => b.textContent === label) ?? null;
const dot = () => $('[role="img"]');
const bodyText = () => $('[role="region"]')?.textContent ?? null;
const actions = () => bridge.calls.filter((c) => c.name === 'region_action').map((c) => c.args);

describe('region card state', () => {
  it('asks for its slug once and shows nothing until a state exists', async () => {
    await mount(() => null);
    expect(bridge.calls).toEqual([{ name: 'region_card_state', args: { slug: 'meeting-notes' } }]);
    expect(root().innerHTML).toBe('');
    emit(card());
    expect($('section')?.getAttribute('aria-label')).toBe('region “Meeting Notes”');
    expect(bodyText()).toBe('First line.\nSecond line.');
  });

  it.each<[string, CommandAnswer | undefined]>([
    ['a failing answer', () => {
      throw 'boom';
    }],
    ['an unknown command', undefined],
    ['an answer that is no card', () => ['meeting-notes']],
  ])('%s leaves the card empty', async (_, answer) => {
    await mount(answer);
    expect(root().innerHTML).toBe('');
  });

  it.each<[string, unknown]>([
    ['another slug', card({ slug: 'other', text: 'elsewhere' })],
    ['a slug that differs in case', card({ slug: 'Meeting-Notes', text: 'elsewhere' })],
    ['no slug', { ...card({ text: 'elsewhere' }), slug: undefined }],
    ['a name that is not text', card({ name: 7, text: 'elsewhere' })],
    ['no object', 'meeting-notes'],
    ['null', null],
  ])('an event with %s leaves the card unchanged', async (_, payload) => {
    await mount(() => card());
    emit(payload);
    expect(bodyText()).toBe('First line.\nSecond line.');
  });

  it('an event replaces the whole state: tier, application and attachment at once', async () => {
    await mount(() => card());
    expect(button('Dictate here')).not.toBeNull();
    emit(card({ tier: 'c', app: null, attached: true, text: 'Live words' }));
    expect(dot()?.title).toBe('parked card — lands once, at unpin');
    expect(root().textContent).not.toContain('gedit');
    expect(button('Dictate here')).toBeNull();
    expect(bodyText()).toBe('Live words');
  });

  it('an answer that comes after an event of its slug is older and is dropped', async () => {
    let answer: (value: unknown) => void = () => {};
    await mount(() => new Promise((resolve) => (answer = resolve)));
    emit(card({ text: 'Newer.' }));
    answer(card({ text: 'Older.' }));
    await flush();
    expect(bodyText()).toBe('Newer.');
  });

  it('a new slug asks again and forgets the old card; going away stops listening', async () => {
    await mount(({ slug }) => (slug === 'meeting-notes' ? card() : null));
    expect(bridge.listeners('region_card')).toBe(1);
    act(() => render(<RegionCardView slug="todo" />, root()));
    await flush();
    expect(bridge.calls.map((c) => c.args.slug)).toEqual(['meeting-notes', 'todo']);
    expect(root().innerHTML).toBe('');
    emit(card());
    expect(root().innerHTML).toBe('');
    emit(card({ slug: 'todo', name: 'Todo', text: 'milk' }));
    expect(bodyText()).toBe('milk');
    expect(bridge.listeners('region_card')).toBe(1);
    act(() => render(null, root()));
    expect(bridge.listeners('region_card')).toBe(0);
  });
});

describe('region card look', () => {
  it.each([
    ['a', 'rgb(207, 169, 107)', 'in-app live — verified writes land as you speak'],
    ['A', 'rgb(207, 169, 107)', 'in-app live — verified writes land as you speak'],
    ['c', 'var(--accent-strong)', 'parked card — lands once, at unpin'],
    ['b', 'var(--accent-strong)', 'parked card — lands once, at unpin'],
    ['', 'var(--accent-strong)', 'parked card — lands once, at unpin'],
    ['aa', 'var(--accent-strong)', 'parked card — lands once, at unpin'],
  ])('tier %j: dot %s titled %j', async (tier, colour, title) => {
    await mount(() => card({ tier }));
    expect(dot()?.style.background).toBe(colour);
    expect(dot()?.title).toBe(title);
    expect(dot()?.getAttribute('aria-label')).toBe(title);
  });

  it.each([
    ['', 'gedit', 'region pinned — say “quill region Meeting Notes”, then dictate'],
    ['Some text', null, 'Some text'],
  ])('text %j, app %j: the body shows %j', async (text, app, shown) => {
    await mount(() => card({ text, app }));
    expect(bodyText()).toBe(shown);
    expect(root().textContent?.includes('gedit')).toBe(app !== null);
  });

  it('shows text from elsewhere as text, never as markup', async () => {
    await mount(() => card({ name: '<b>N</b>', app: '<i>App</i>', text: '<img src=x onerror=alert(1)>' }));
    expect(root().querySelector('b, i, img')).toBeNull();
    expect(bodyText()).toBe('<img src=x onerror=alert(1)>');
    expect(root().textContent).toContain('<b>N</b>');
    expect(root().textContent).toContain('<i>App</i>');
    emit(card({ name: '<b>N</b>', text: '' }));
    expect(bodyText()).toBe('region pinned — say “quill region <b>N</b>”, then dictate');
    expect(root().querySelector('b')).toBeNull();
  });

  it('scrolls the body to its end after every change of the text', async () => {
    await mount(() => card());
    const body = $('[role="region"]')!;
    Object.defineProperty(body, 'scrollHeight', { configurable: true, value: 480 });
    body.scrollTop = 0;
    emit(card({ text: 'First line.\nSecond line.\nThird line.' }));
    expect(body.scrollTop).toBe(480);
    body.scrollTop = 0;
    emit(card({ attached: true, text: 'First line.\nSecond line.\nThird line.' }));
    expect(body.scrollTop).toBe(0);
  });

  it('every control and the tier dot have an accessible name', async () => {
    await mount(() => card());
    const named = Array.from(root().querySelectorAll('button, [role], [tabindex]')).map(
      (el) => el.getAttribute('aria-label') ?? el.textContent ?? '',
    );
    expect(named.length).toBe(4);
    expect(named.every((name) => name.trim() !== '')).toBe(true);
  });
});

describe('region card actions', () => {
  it.each([
    [
      'free',
      false,
      { dictate: true, unpinDisabled: false, unpinTitle: 'land the text at the caret and close this card', listening: false },
    ],
    [
      'attached',
      true,
      { dictate: false, unpinDisabled: true, unpinTitle: 'finish dictating before unpinning', listening: true },
    ],
  ])('%s card', async (_, attached, expected) => {
    await mount(() => card({ attached }));
    const unpin = button('Unpin ✓')!;
    expect({
      dictate: button('Dictate here') !== null,
      unpinDisabled: unpin.disabled,
      unpinTitle: unpin.title,
      listening: root().querySelector('[title="the pill is dictating into this region"]')?.textContent === '● listening',
    }).toEqual(expected);
    expect(root().textContent?.includes('dictating — send or dismiss the pill first')).toBe(attached);
    expect(unpin.style.opacity).toBe(attached ? '0.45' : '');
  });

  it('sends the card name with each action and ignores the results', async () => {
    await mount(() => card());
    bridge.answer('region_action', ({ action }) => {
      if (action === 'unpin') throw 'no region to unpin';
      return null;
    });
    act(() => button('Dictate here')!.click());
    act(() => button('Unpin ✓')!.click());
    await flush();
    expect(actions()).toEqual([
      { name: 'Meeting Notes', action: 'dictate' },
      { name: 'Meeting Notes', action: 'unpin' },
    ]);
    expect(bodyText()).toBe('First line.\nSecond line.');
  });

  it('a disabled unpin sends nothing', async () => {
    await mount(() => card({ attached: true }));
    act(() => button('Unpin ✓')!.click());
    await flush();
    expect(actions()).toEqual([]);
  });
});
