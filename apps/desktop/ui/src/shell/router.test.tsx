import { describe, expect, it } from 'vitest';
import { installBridgeDouble } from './bridge_double';
import { currentLabel, isPillWindow, labelFromHash, routeFor } from './router';

describe('router', () => {
  it('takes the label from the shell and the hash only without one', () => {
    const cases: Array<{ label?: string; hash: string; expected: string }> = [
      { label: 'region-notes', hash: '#pill', expected: 'region-notes' },
      { label: 'pill', hash: '', expected: 'pill' },
      { label: 'main', hash: '#guide', expected: 'main' },
      { hash: '#pill', expected: 'pill' },
      { hash: '#guide', expected: 'guide' },
      { hash: '#region/inbox', expected: 'region-inbox' },
      { hash: '#region/', expected: 'region-' },
      { hash: '#region', expected: 'main' },
      { hash: '#lab', expected: 'main' },
      { hash: '', expected: 'main' },
    ];
    for (const c of cases) {
      const bridge = c.label === undefined ? installBridgeDouble() : installBridgeDouble({ label: c.label });
      expect(currentLabel(c.hash), JSON.stringify(c)).toBe(c.expected);
      bridge.remove();
    }
    expect(labelFromHash('#PILL')).toBe('main');
  });

  it('maps labels to views, the slug after "region-", lab only for "lab"', () => {
    const cases: Array<[string, ReturnType<typeof routeFor>, boolean]> = [
      ['pill', { view: 'pill' }, true],
      ['guide', { view: 'guide' }, false],
      ['region-inbox', { view: 'region', slug: 'inbox' }, true],
      ['region-a-b', { view: 'region', slug: 'a-b' }, true],
      ['region-', { view: 'region', slug: '' }, true],
      ['regions', { view: 'main' }, false],
      ['lab', { view: 'lab' }, false],
      ['labs', { view: 'main' }, false],
      ['Lab', { view: 'main' }, false],
      ['main', { view: 'main' }, false],
      ['anything', { view: 'main' }, false],
      ['', { view: 'main' }, false],
    ];
    for (const [label, route, pillWindow] of cases) {
      expect(routeFor(label), label).toEqual(route);
      expect(isPillWindow(routeFor(label)), label).toBe(pillWindow);
    }
  });
});
