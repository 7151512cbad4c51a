import { describe, expect, it } from 'vitest';
import { EMPTY_DOC, reduceDoc, shortPath, tagPlaces, regionsOf, type DocModel } from './doc';

const tok = (text: string, seq: number, prefix = ' ') => ({ prefix, text, provenance: { tok: { seq } } });

function applied(held: DocModel, payload: unknown): DocModel {
  const step = reduceDoc(held, payload);
  if (step.kind !== 'applied') throw new Error(`not applied: ${step.kind}`);
  return step.doc;
}

const base = applied(EMPTY_DOC, {
  mode: 'full', from: 0, raw: 'one two three', words: 3, session_id: 's',
  pieces: [tok('One', 1, ''), tok('two.', 2), tok('Three', 3, '\n\n')],
});

const shape = (doc: DocModel) => doc.blocks.map((b) => [b.start, b.pieces.map((p) => p.text).join(' ')]);

describe('doc reducer', () => {
  it('groups a full document into paragraphs at blank lines', () => {
    expect(shape(base)).toEqual([[0, 'One two.'], [2, 'Three']]);
    expect(base.freshFrom).toBe(0);
  });

  it.each([
    ['one more than held', 4],
    ['one less than held', 2],
  ])('an append whose from is %s asks for the whole document', (_, from) => {
    expect(reduceDoc(base, { mode: 'append', from, pieces: [tok('x', 9)] })).toEqual({ kind: 'refetch' });
  });

  it.each([
    ['extends the last paragraph', ' ', [[0, 'One two.'], [2, 'Three four']]],
    ['starts a paragraph with a blank line', '\n\n', [[0, 'One two.'], [2, 'Three'], [3, 'four']]],
  ])('an aligned append %s, keeping the earlier paragraphs as they were', (_, prefix, blocks) => {
    const next = applied(base, { mode: 'append', from: 3, pieces: [tok('four', 4, prefix)], raw: ' four', words: 4, session_id: 's' });
    expect(shape(next)).toEqual(blocks);
    expect(next.blocks[0]).toBe(base.blocks[0]);
    expect([next.raw, next.freshFrom, next.words]).toEqual(['one two three four', 3, 4]);
  });

  it('replaces the raw text and marks nothing fresh when a full document is shorter (an undo)', () => {
    const next = applied(base, { mode: 'full', from: 0, pieces: [tok('One', 1, '')], raw: 'one', words: 1, session_id: 's' });
    expect([next.raw, next.freshFrom, shape(next)]).toEqual(['one', null, [[0, 'One']]]);
  });

  it('marks the tail of a longer full document fresh', () => {
    const next = applied(base, { mode: 'full', from: 0, pieces: [...base.pieces, tok('four', 4)], raw: 'r', words: 4, session_id: 's' });
    expect(next.freshFrom).toBe(3);
  });

  it.each([
    ['repeats a paragraph unchanged', [tok('One', 1, ''), tok('two.', 2), tok('3', 3, '\n\n')], [true, false]],
    ['changes the provenance of a word', [{ prefix: '', text: 'One', provenance: { event: { seq: 1 } } }, tok('two.', 2), tok('Three', 3, '\n\n')], [false, true]],
    ['moves a paragraph break', [tok('One', 1, ''), tok('two.', 2, '\n\n'), tok('Three', 3, '\n\n')], [false, false, false]],
  ])('a full document that %s keeps the held record of each paragraph it repeats', (_, pieces, kept) => {
    const next = applied(base, { mode: 'full', from: 0, pieces, raw: 'r', words: 3, session_id: 's' });
    expect(next.blocks.map((block, i) => block === base.blocks[i])).toEqual(kept);
  });

  it.each([{}, null, 'doc', []])('ignores the empty payload %j', (payload) => {
    expect(reduceDoc(base, payload).kind).toBe('ignored');
  });

  it('tags each region on the first piece inside it, in the order of the variables', () => {
    const regions = regionsOf([
      { name: 'intro', kind: 'region', at_tok: 2, end_tok: 3 },
      { name: 'open', kind: 'region', at_tok: 2 },
      { name: 'later', kind: 'region', at_tok: 9 },
      { name: 'v', kind: 'value', at_tok: 1 },
    ]);
    const places = tagPlaces(base.pieces, regions);
    expect(Array.from(places, ([i, rs]) => [i, rs.map((r) => `${r.name}${r.open ? '*' : ''}`)])).toEqual([[1, ['intro', 'open*']]]);
  });

  it.each([
    ['/home/ada/Downloads/x.md', '~/Downloads/x.md'],
    ['/Users/ada/Downloads/x.md', '~/Downloads/x.md'],
    ['/tmp/home/ada/x.md', '/tmp/home/ada/x.md'],
    ['/homes/ada/x.md', '/homes/ada/x.md'],
    ['/home/ada', '~'],
  ])('shows %s as %s', (path, shown) => {
    expect(shortPath(path)).toBe(shown);
  });
});
