// Each test starts from a clean page: no bridge, no stored keys, no theme attribute.
import { afterEach } from 'vitest';

afterEach(() => {
  delete (window as { quillon?: unknown }).quillon;
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.className = '';
  document.body.innerHTML = '';
});
