// Helpers for the view tests: a fresh root element per test, unmounted after it, and a way to let the
// bridge's pending promises settle.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach } from 'vitest';

/** Registers a root element for each test of the calling file; call the result to reach it. */
export function useTestRoot(): () => HTMLElement {
  let root: HTMLElement | null = null;
  beforeEach(() => {
    root = document.createElement('div');
    document.body.appendChild(root);
  });
  afterEach(() => {
    if (root) act(() => render(null, root!));
    root = null;
  });
  return () => {
    if (!root) throw new Error('the test root exists only inside a test');
    return root;
  };
}

/** Lets every pending promise of the bridge settle: a task queued now runs after them. */
export const flush = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
