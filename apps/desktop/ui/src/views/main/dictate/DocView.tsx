// The formed document: one memoised view per paragraph, each piece a span carrying its flat index, with
// region underlines, region name tags and edited pieces that open their edit details.
import { memo } from 'preact/compat';
import { useRef } from 'preact/hooks';
import { eventSeq, regionsOf, tagPlaces, tokSeq, type DocPiece, type DocVariable, type ParagraphBlock, type Region } from './doc';

export type RegionDisplay = 'tags' | 'quiet' | 'off';

export interface RegionData {
  regions: readonly Region[];
  tags: ReadonlyMap<number, readonly Region[]>;
  display: RegionDisplay;
}

export function regionDisplay(value: string | null): RegionDisplay {
  return value === 'quiet' || value === 'off' ? value : 'tags';
}

/** The region data, reused unchanged while the regions, their tags and the display mode are equal. */
export function useRegionData(pieces: readonly DocPiece[], variables: readonly DocVariable[], display: RegionDisplay): RegionData {
  const previous = useRef<{ key: string; data: RegionData } | null>(null);
  const regions = regionsOf(variables);
  const tags = tagPlaces(pieces, regions);
  const key = JSON.stringify([display, regions.map((r) => [r.name, r.from, r.open ? -1 : r.to]), Array.from(tags, ([i, rs]) => [i, rs.map((r) => r.name)])]);
  if (previous.current?.key !== key) previous.current = { key, data: { regions, tags, display } };
  return previous.current.data;
}

const inRegion = (seq: number, regions: readonly Region[]) => regions.some((r) => seq >= r.from && seq <= r.to);

export interface ParagraphProps {
  block: ParagraphBlock;
  /** Flat index from which pieces are fresh, when it falls on or before this paragraph's end. */
  freshFrom: number | null;
  regionData: RegionData;
  onEdited(seq: number, event: MouseEvent): void;
  onTag(): void;
}

export function ParagraphViewInner({ block, freshFrom, regionData, onEdited, onTag }: ParagraphProps) {
  const { regions, tags, display } = regionData;
  return (
    <span class="ql-para">
      {block.pieces.map((piece, k) => {
        const index = block.start + k;
        const tok = tokSeq(piece);
        const edit = eventSeq(piece);
        const classes = [
          freshFrom !== null && index >= freshFrom ? 'ql-fresh' : '',
          display !== 'off' && tok !== undefined && inRegion(tok, regions) ? 'ql-region' : '',
        ].filter(Boolean).join(' ');
        return (
          <span key={index} data-pi={index} class={classes || undefined}>
            {piece.prefix}
            {display === 'tags' &&
              tags.get(index)?.map((region) => (
                <button type="button" key={region.name} class={'ql-vartag' + (region.open ? ' open' : '')}
                  title={region.open ? `OPEN — dictation lands inside until “quill close ${region.name}”` : 'a named region — manage in the Variables panel'}
                  onClick={onTag}>
                  {region.open && <span class="ql-vartag-dot" />}
                  {region.name}
                </button>
              ))}
            {edit !== undefined ? (
              <span class="ql-edited" title="click for edit details" role="button" tabIndex={0}
                onClick={(event) => onEdited(edit, event as unknown as MouseEvent)}>
                {piece.text}
              </span>
            ) : (
              piece.text
            )}
          </span>
        );
      })}
    </span>
  );
}

export const ParagraphView = memo(ParagraphViewInner);

/** What a paragraph is told of the fresh boundary: nothing when the boundary lies after it. */
export function freshFor(block: ParagraphBlock, freshFrom: number | null): number | null {
  if (freshFrom === null) return null;
  return freshFrom < block.start + block.pieces.length ? freshFrom : null;
}
