// Word-level diff for the lens and for do-card previews: a longest-common-subsequence walk that puts
// deletions before additions on ties, and a trimmed form that refuses middles too large to compare.

export type DiffKind = 'same' | 'del' | 'add';

export interface DiffItem {
  t: string;
  k: DiffKind;
}

export const DEFAULT_DIFF_CAP = 800;

export function splitWords(text: string): string[] {
  return text.split(/\s+/).filter((word) => word.length > 0);
}

function diffWords(a: readonly string[], b: readonly string[]): DiffItem[] {
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  // lcs[i * width + j]: length of the common subsequence of a[i..] and b[j..].
  const lcs = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i * width + j] =
        a[i] === b[j]
          ? lcs[(i + 1) * width + j + 1] + 1
          : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }
  const items: DiffItem[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      items.push({ t: a[i], k: 'same' });
      i++;
      j++;
    } else if (lcs[(i + 1) * width + j] >= lcs[i * width + j + 1]) {
      items.push({ t: a[i], k: 'del' });
      i++;
    } else {
      items.push({ t: b[j], k: 'add' });
      j++;
    }
  }
  for (; i < n; i++) items.push({ t: a[i], k: 'del' });
  for (; j < m; j++) items.push({ t: b[j], k: 'add' });
  return items;
}

// The full diff: fills an (n + 1) × (m + 1) table, so callers facing long texts use trimmedWordDiff.
export function wordDiff(before: string, after: string): DiffItem[] {
  return diffWords(splitWords(before), splitWords(after));
}

// The diff with the common beginning and end taken out first; null when the remaining middles are too
// large to compare (their lengths' product above cap²).
export function trimmedWordDiff(before: string, after: string, cap = DEFAULT_DIFF_CAP): DiffItem[] | null {
  const a = splitWords(before);
  const b = splitWords(after);
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (
    suffix < a.length - prefix &&
    suffix < b.length - prefix &&
    a[a.length - 1 - suffix] === b[b.length - 1 - suffix]
  ) {
    suffix++;
  }
  const middleA = a.slice(prefix, a.length - suffix);
  const middleB = b.slice(prefix, b.length - suffix);
  if (middleA.length * middleB.length > cap * cap) return null;
  const same = (word: string): DiffItem => ({ t: word, k: 'same' });
  return [
    ...a.slice(0, prefix).map(same),
    ...diffWords(middleA, middleB),
    ...a.slice(a.length - suffix).map(same),
  ];
}
