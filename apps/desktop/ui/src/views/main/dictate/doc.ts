// The main window's copy of the live document, built from `doc` payloads (and `get_doc` answers, which
// have the same shape). An "append" carries only the pieces after those held; it lines up when its
// `from` equals the number held, and then only the last paragraph is regrouped. A full payload keeps
// the held record of every paragraph it repeats unchanged, so only the paragraphs that changed are drawn
// again.

export type Provenance = { tok: { seq: number } } | { event: { seq: number } };

export interface DocPiece {
  prefix: string;
  text: string;
  provenance?: Provenance;
}

export interface ParagraphBlock {
  start: number;
  pieces: readonly DocPiece[];
}

export type { DocVariable } from '../../../lib/docVariable';
import type { DocVariable } from '../../../lib/docVariable';

export interface DocMarker {
  name: string;
  at_tok?: number;
}

export interface DocModel {
  pieces: readonly DocPiece[];
  blocks: readonly ParagraphBlock[];
  raw: string;
  listening: boolean;
  words: number;
  variables: readonly DocVariable[];
  markers: readonly DocMarker[];
  sessionId: string;
  /** Flat index from which pieces count as fresh, or null. */
  freshFrom: number | null;
}

export const EMPTY_DOC: DocModel = {
  pieces: [], blocks: [], raw: '', listening: false, words: 0, variables: [], markers: [], sessionId: '', freshFrom: null,
};

export type DocStep = { kind: 'applied'; doc: DocModel } | { kind: 'refetch' } | { kind: 'ignored' };

type Fields = Record<string, unknown>;
const isObject = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value);
const str = (value: unknown) => (typeof value === 'string' ? value : '');

function piece(value: unknown): DocPiece {
  const p = isObject(value) ? value : {};
  const prov = isObject(p.provenance) ? p.provenance : undefined;
  const out: DocPiece = { prefix: str(p.prefix), text: str(p.text) };
  if (prov && isObject(prov.tok) && typeof prov.tok.seq === 'number') out.provenance = { tok: { seq: prov.tok.seq } };
  else if (prov && isObject(prov.event) && typeof prov.event.seq === 'number') out.provenance = { event: { seq: prov.event.seq } };
  return out;
}

const startsParagraph = (p: DocPiece) => p.prefix.includes('\n\n');

/** Groups pieces from `from` on, continuing `open` (the block being built). */
function group(pieces: readonly DocPiece[], from: number, open: ParagraphBlock): ParagraphBlock[] {
  const done: ParagraphBlock[] = [];
  let building = { start: open.start, pieces: [...open.pieces] };
  for (let i = from; i < pieces.length; i += 1) {
    const p = pieces[i];
    if (startsParagraph(p) && building.pieces.length > 0) {
      done.push(building);
      building = { start: i, pieces: [] };
    }
    if (building.pieces.length === 0) building.start = i;
    building.pieces.push(p);
  }
  if (building.pieces.length > 0) done.push(building);
  return done;
}

export function tokSeq(p: DocPiece): number | undefined {
  return p.provenance && 'tok' in p.provenance ? p.provenance.tok.seq : undefined;
}

export function eventSeq(p: DocPiece): number | undefined {
  return p.provenance && 'event' in p.provenance ? p.provenance.event.seq : undefined;
}

const samePiece = (a: DocPiece, b: DocPiece) =>
  a.prefix === b.prefix && a.text === b.text && tokSeq(a) === tokSeq(b) && eventSeq(a) === eventSeq(b);

/** `blocks`, each one equal to the held block at its place replaced by that held block. */
function reuseBlocks(blocks: ParagraphBlock[], held: readonly ParagraphBlock[]): ParagraphBlock[] {
  return blocks.map((block, i) => {
    const old = held[i];
    const same = old !== undefined && old.start === block.start && old.pieces.length === block.pieces.length &&
      old.pieces.every((p, k) => samePiece(p, block.pieces[k]));
    return same ? old : block;
  });
}

export function reduceDoc(held: DocModel, payload: unknown): DocStep {
  if (!isObject(payload) || Object.keys(payload).length === 0) return { kind: 'ignored' };
  const incoming = Array.isArray(payload.pieces) ? payload.pieces.map(piece) : [];
  const append = payload.mode === 'append';
  if (append && payload.from !== held.pieces.length) return { kind: 'refetch' };
  const pieces = append ? [...held.pieces, ...incoming] : incoming;
  let blocks: readonly ParagraphBlock[];
  if (append) {
    const last = held.blocks[held.blocks.length - 1] ?? { start: 0, pieces: [] };
    blocks = [...held.blocks.slice(0, -1), ...group(pieces, held.pieces.length, last)];
  } else {
    blocks = reuseBlocks(group(pieces, 0, { start: 0, pieces: [] }), held.blocks);
  }
  return {
    kind: 'applied',
    doc: {
      pieces,
      blocks,
      raw: append ? held.raw + str(payload.raw) : str(payload.raw),
      listening: payload.listening === true,
      words: typeof payload.words === 'number' ? payload.words : 0,
      variables: Array.isArray(payload.variables) ? (payload.variables.filter(isObject) as unknown as DocVariable[]) : [],
      markers: Array.isArray(payload.markers) ? (payload.markers.filter(isObject) as unknown as DocMarker[]) : [],
      sessionId: str(payload.session_id),
      freshFrom: pieces.length > held.pieces.length ? held.pieces.length : null,
    },
  };
}

export interface Region {
  name: string;
  from: number;
  to: number;
  open: boolean;
}

export function regionsOf(variables: readonly DocVariable[]): Region[] {
  return variables
    .filter((v) => v.kind === 'region' && typeof v.at_tok === 'number')
    .map((v) => ({
      name: v.name, from: v.at_tok as number,
      to: typeof v.end_tok === 'number' ? v.end_tok : Number.POSITIVE_INFINITY, open: typeof v.end_tok !== 'number',
    }));
}

/** Each region's tag goes on the first piece, in document order, whose token lies inside it. */
export function tagPlaces(pieces: readonly DocPiece[], regions: readonly Region[]): Map<number, Region[]> {
  const places = new Map<number, Region[]>();
  for (const region of regions) {
    const at = pieces.findIndex((p) => {
      const seq = tokSeq(p);
      return seq !== undefined && seq >= region.from && seq <= region.to;
    });
    if (at < 0) continue;
    places.set(at, [...(places.get(at) ?? []), region]);
  }
  return places;
}

/** The formed text: every piece's prefix and text. */
export function formedText(pieces: readonly DocPiece[]): string {
  return pieces.map((p) => p.prefix + p.text).join('');
}

export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

/** A leading home folder ("/home/ada", "/Users/ada") shown as "~". */
export function shortPath(path: string): string {
  return path.replace(/^\/(?:home|Users)\/[^/]+(?=\/|$)/, '~');
}
