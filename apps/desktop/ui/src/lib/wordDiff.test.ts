import { describe, expect, it } from 'vitest';
import { trimmedWordDiff, wordDiff, type DiffItem } from './wordDiff';

const show = (items: DiffItem[] | null) => items?.map(({ t, k }) => (k === 'same' ? t : `${k === 'del' ? '-' : '+'}${t}`)).join(' ');

const words = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`);

describe('wordDiff', () => {
  it.each([
    ['a b c', 'a x c', 'a -b +x c'],
    ['a b', 'b a', '-a b +a'],
    ['x', 'y', '-x +y'],
    ['', 'a b', '+a +b'],
    ['a  b\n\tc ', 'a b c', 'a b c'],
    ['a b c d', 'a c', 'a -b c -d'],
    ['one two', 'one two three', 'one two +three'],
  ])('%j → %j: %s', (before, after, expected) => {
    expect(show(wordDiff(before, after))).toBe(expected);
  });
});

describe('trimmedWordDiff', () => {
  it('diffs the middle between the common ends', () => {
    expect(show(trimmedWordDiff('keep this and that end', 'keep these and those end'))).toBe(
      'keep -this +these and -that +those end',
    );
  });

  it('gives nothing when the middles exceed the cap squared', () => {
    expect(trimmedWordDiff(words('a', 900).join(' '), words('b', 900).join(' '))).toBeNull();
    expect(trimmedWordDiff('a b c', 'x y z', 2)).toBeNull();
    expect(trimmedWordDiff('a b', 'x y', 2)).not.toBeNull();
  });

  it('diffs long texts whose shared ends leave small middles', () => {
    const head = words('h', 200);
    const tail = words('t', 200);
    const before = [...head, ...words('a', 500), ...tail].join(' ');
    const after = [...head, ...words('b', 500), ...tail].join(' ');
    const items = trimmedWordDiff(before, after)!;
    expect(items).toHaveLength(1400);
    expect(items.slice(0, 200).every((i) => i.k === 'same')).toBe(true);
    expect(items.slice(200, 700).every((i) => i.k === 'del')).toBe(true);
    expect(items.slice(700, 1200).every((i) => i.k === 'add')).toBe(true);
    expect(items.slice(1200).map((i) => i.t)).toEqual(tail);
  });

  it('does not count a word twice when one text is the other plus more', () => {
    expect(show(trimmedWordDiff('a a', 'a a a'))).toBe('a a +a');
    expect(show(trimmedWordDiff('same', 'same'))).toBe('same');
  });
});
