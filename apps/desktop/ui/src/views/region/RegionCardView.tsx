// The card window of a pinned region: its name, tier and application, whether the pill is dictating
// into it, its text, and the two actions "Dictate here" and "Unpin ✓". The card asks once for its state
// and then follows the `region_card` events of its own slug.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { invoke, listen, type Unlisten } from '../../shell/bridge';
import { SmallMark } from '../../lib/marks';

/** What the card shows of a region; the payload's Markdown text is not used here. */
export interface RegionCard {
  slug: string;
  name: string;
  tier: string;
  app: string | null;
  attached: boolean;
  text: string;
}

export type RegionCardAction = 'dictate' | 'unpin';

const LIVE_TIER_COLOUR = '#cfa96b';
const LIVE_TIER_TITLE = 'in-app live — verified writes land as you speak';
const CARD_TIER_TITLE = 'parked card — lands once, at unpin';

// Marks the parts of the card that move its window when dragged.
const DRAG = { 'data-drag-region': '' };

/** The card state of a `region_card` payload or `region_card_state` answer; null when it names no region. */
export function regionCardFrom(value: unknown): RegionCard | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.slug !== 'string' || typeof v.name !== 'string') return null;
  return {
    slug: v.slug,
    name: v.name,
    tier: typeof v.tier === 'string' ? v.tier : '',
    app: typeof v.app === 'string' ? v.app : null,
    attached: v.attached === true,
    text: typeof v.text === 'string' ? v.text : '',
  };
}

/** The tier dot's colour and title: "a" in any case is live, every other tier a card. */
export function tierLook(tier: string): { colour: string; title: string } {
  return tier.toLowerCase() === 'a'
    ? { colour: LIVE_TIER_COLOUR, title: LIVE_TIER_TITLE }
    : { colour: 'var(--accent-strong)', title: CARD_TIER_TITLE };
}

// Button results are not awaited: the card changes only through a later event, or the native side
// hides it.
function sendAction(name: string, action: RegionCardAction): void {
  invoke('region_action', { name, action }).catch(() => {});
}

const rootStyle: JSX.CSSProperties = {
  height: '100%',
  boxSizing: 'border-box',
  display: 'flex',
  flexDirection: 'column',
  background: 'var(--float-bg, rgba(26, 29, 34, 0.94))',
  border: '1px solid var(--card-edge, rgba(255, 255, 255, 0.1))',
  borderRadius: '13px',
  overflow: 'hidden',
  color: 'var(--ink)',
  fontFamily: 'var(--font-ui)',
};

const headStyle: JSX.CSSProperties = {
  flex: 'none',
  display: 'flex',
  alignItems: 'center',
  gap: '7px',
  minWidth: 0,
  padding: '8px 12px 6px',
  fontSize: '11px',
};

// Long names and application names end in an ellipsis instead of pushing the head wider.
const oneLine: JSX.CSSProperties = {
  minWidth: 0,
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  whiteSpace: 'nowrap',
};

const bodyStyle: JSX.CSSProperties = {
  flex: '1 1 auto',
  minHeight: 0,
  overflowY: 'auto',
  padding: '2px 12px 8px',
  fontSize: '12.5px',
  lineHeight: 1.55,
  whiteSpace: 'pre-wrap',
  overflowWrap: 'anywhere',
};

const footStyle: JSX.CSSProperties = {
  flex: 'none',
  display: 'flex',
  alignItems: 'center',
  gap: '6px',
  padding: '6px 10px 9px',
  borderTop: '1px solid var(--card-edge, rgba(255, 255, 255, 0.08))',
};

export function RegionCardView({ slug }: { slug: string }) {
  const [card, setCard] = useState<RegionCard | null>(null);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setCard(null);
    let gone = false;
    let eventSeen = false;
    let unlisten: Unlisten | undefined;
    // Listening comes first so that nothing sent while the answer is on its way is lost; an answer
    // that arrives after an event of this slug may be older than it, so it counts only before one.
    listen('region_card', ({ payload }) => {
      const next = regionCardFrom(payload);
      if (gone || next === null || next.slug !== slug) return;
      eventSeen = true;
      setCard(next);
    }).then(
      (stop) => (gone ? stop() : (unlisten = stop)),
      () => {},
    );
    invoke('region_card_state', { slug }).then(
      (answer) => {
        const next = regionCardFrom(answer);
        if (!gone && !eventSeen && next !== null) setCard(next);
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [slug]);

  const text = card?.text;
  useLayoutEffect(() => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [text]);

  if (card === null) return null;

  const tier = tierLook(card.tier);
  const { name, attached } = card;
  return (
    <section data-region={card.slug} style={rootStyle} aria-label={`region “${name}”`} {...DRAG}>
      <div style={headStyle} {...DRAG}>
        <span class="ql-pill-mark" {...DRAG}>
          <SmallMark />
        </span>
        <span style={{ ...oneLine, fontWeight: 620 }}>
          {name}
        </span>
        <span
         
          role="img"
          aria-label={tier.title}
          title={tier.title}
          style={{ flex: 'none', width: '7px', height: '7px', borderRadius: '50%', background: tier.colour }}
        />
        {card.app !== null ? (
          <span style={{ ...oneLine, color: 'var(--ink-faint)', fontSize: '10.5px' }}>
            {card.app}
          </span>
        ) : null}
        <span style={{ flex: '1 1 auto' }} />
        {attached ? (
          <span
           
            title="the pill is dictating into this region"
            style={{ flex: 'none', color: 'var(--accent)', whiteSpace: 'nowrap' }}
          >
            ● listening
          </span>
        ) : null}
      </div>
      <div
        ref={body}
       
        style={bodyStyle}
        tabIndex={0}
        role="region"
        aria-label={`text of “${name}”`}
      >
        {card.text !== '' ? (
          <span style={{ color: 'var(--ink)' }}>{card.text}</span>
        ) : (
          <span style={{ color: 'var(--ink-faint)' }}>{`region pinned — say “quill region ${name}”, then dictate`}</span>
        )}
      </div>
      <div style={footStyle}>
        {attached ? (
          <span style={{ fontSize: '11.5px', color: 'var(--ink-faint)' }}>dictating — send or dismiss the pill first</span>
        ) : (
          <button
            type="button"
            class="ql-mini"
            title="open the mic and dictate into this region"
            onClick={() => sendAction(name, 'dictate')}
          >
            Dictate here
          </button>
        )}
        <span style={{ flex: '1 1 auto' }} />
        <button
          type="button"
          class="ql-mini"
          disabled={attached}
          title={attached ? 'finish dictating before unpinning' : 'land the text at the caret and close this card'}
          // The title of the disabled button still shows when pointed at.
          style={attached ? { opacity: 0.45, pointerEvents: 'auto', cursor: 'default' } : undefined}
          onClick={() => sendAction(name, 'unpin')}
        >
          Unpin ✓
        </button>
      </div>
    </section>
  );
}
