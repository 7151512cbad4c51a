import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { installBridgeDouble, type BridgeDouble, type CommandAnswer } from '../../shell/bridge_double';
import { flush, useTestRoot } from '../../test_render';
import { GuideWindow } from './GuideWindow';

const testRoot = useTestRoot();
let bridge: BridgeDouble;

function mount(dock?: CommandAnswer) {
  bridge = installBridgeDouble({ label: 'guide', commands: dock ? { guide_dock: dock } : {} });
  act(() => render(<GuideWindow />, testRoot()));
}

const dockButton = () => testRoot().querySelector<HTMLButtonElement>('button')!;
const docks = () => bridge.calls.filter((c) => c.name === 'guide_dock');

describe('cheat-sheet window', () => {
  it('shows its head and the dense sheet with the keyboard in the search, and calls nothing', async () => {
    mount(() => null);
    await flush();
    expect(testRoot().querySelector('h1.ql-set-title')?.textContent).toBe('Cheat sheet');
    expect(Array.from(testRoot().querySelectorAll('button')).map((b) => [b.className, b.textContent, b.title])).toEqual([
      ['ql-mini', 'Dock into the app', 'Fold into the main window as a floating panel'],
    ]);
    expect(testRoot().querySelector('.ql-cheat')?.className).toBe('ql-cheat dense');
    expect(testRoot().querySelectorAll('.ql-cheat-row').length).toBe(53);
    expect(document.activeElement).toBe(testRoot().querySelector('input[aria-label="Search commands"]'));
    expect(bridge.calls).toEqual([]);
  });

  it.each<[string, CommandAnswer | undefined]>([
    ['answered', () => null],
    ['rejected', () => {
      throw 'the main window is gone';
    }],
    ['unknown to the native side', undefined],
  ])('docking %s: one guide_dock per press, the window unchanged', async (_, answer) => {
    mount(answer);
    act(() => dockButton().click());
    act(() => dockButton().click());
    await flush();
    expect(docks()).toEqual([{ name: 'guide_dock', args: {} }]);
    expect(testRoot().querySelectorAll('.ql-cheat-row').length).toBe(53);
    act(() => dockButton().click());
    await flush();
    expect(docks().length).toBe(2);
  });

  it.each([
    [{ key: 'f', ctrlKey: true }, true],
    [{ key: 'F', ctrlKey: true }, true],
    [{ key: 'f', metaKey: true }, true],
    [{ key: 'f' }, false],
    [{ key: 'f', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'g', ctrlKey: true }, false],
  ])('%j takes the keyboard back to the search: %s', (keys, taken) => {
    mount(() => null);
    dockButton().focus();
    const event = new KeyboardEvent('keydown', { ...keys, bubbles: true, cancelable: true });
    act(() => void dockButton().dispatchEvent(event));
    expect(document.activeElement === testRoot().querySelector('input')).toBe(taken);
    expect(event.defaultPrevented).toBe(taken);
  });

  it('every control and scrolling area has an accessible name', () => {
    mount(() => null);
    const named = Array.from(testRoot().querySelectorAll('button, input, [tabindex], main, [role="region"]')).map(
      (el) => el.getAttribute('aria-label') ?? el.textContent ?? '',
    );
    expect(named).toEqual(['Cheat sheet', 'Dock into the app', 'Commands', 'Search commands']);
  });
});
