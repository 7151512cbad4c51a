import { describe, expect, it } from 'vitest';
import { invoke, listen, windowLabel } from './bridge';
import { installBridgeDouble } from './bridge_double';

describe('bridge', () => {
  it('rejects with a text and throws for the label outside the shell', async () => {
    await expect(invoke('get_settings')).rejects.toBe('not running inside the Quillon shell');
    await expect(listen('pill', () => undefined)).rejects.toBe('not running inside the Quillon shell');
    expect(() => windowLabel()).toThrow();
  });

  it('passes commands through and resolves listen with a working unlisten', async () => {
    const bridge = installBridgeDouble({ label: 'pill', commands: { echo: (args) => ({ got: args }) } });
    expect(windowLabel()).toBe('pill');
    await expect(invoke('echo', { a: 1 })).resolves.toEqual({ got: { a: 1 } });
    await expect(invoke('missing')).rejects.toBe('unknown command: missing');
    expect(bridge.calls).toEqual([
      { name: 'echo', args: { a: 1 } },
      { name: 'missing', args: {} },
    ]);

    const seen: unknown[] = [];
    const stop = await listen<{ n: number }>('pill', (m) => seen.push(m.payload.n));
    bridge.emit('pill', { n: 1 });
    stop();
    bridge.emit('pill', { n: 2 });
    expect(seen).toEqual([1]);
    expect(bridge.listeners('pill')).toBe(0);
  });
});
