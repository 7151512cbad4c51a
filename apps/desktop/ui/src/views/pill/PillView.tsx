// The floating pill: what the user sees of a take while dictating into another application.
import { Fragment } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { invoke, listen, type Unlisten } from '../../shell/bridge';
import { DiffView, DiffWord } from '../../lib/DiffView';
import { PillPartialLine, Waveform } from '../../lib/indicators';
import { SmallMark } from '../../lib/marks';
import { trimmedWordDiff, type DiffItem } from '../../lib/wordDiff';
import { PillModel, type DoCard, type DocVariable, type PillState } from './pillModel';
import './pill.css';

// Marks the parts of the pill that move its window when dragged.
const DRAG = { 'data-drag-region': '' };

const REGION_COLOUR = '#cfa96b';
const VISIBLE_VARIABLES = 3;

// Paragraph breaks become the word "¶" so the diff can show a paragraph that was split or joined.
function normaliseBreaks(text: string): string {
  return text.replace(/\n{2,}/g, ' ¶ ');
}

function paragraphsOf(text: string): string[] {
  return text.split('\n\n').filter((piece) => piece.trim() !== '');
}

function lensDiffShown(s: PillState): boolean {
  return s.lens && s.original !== null && s.formed !== s.original;
}

function variableState(v: DocVariable): string {
  if (v.kind === 'region') return v.end_tok === undefined ? 'open' : 'set';
  return v.kind;
}

function timeText(s: PillState): string {
  if (s.words > 0) return `${s.words}w`;
  return s.hold ? 'hold' : '';
}

function destinationText(s: PillState): string {
  if (s.lens) return `⊙ editing in ${s.target ?? 'app'}`;
  return s.target !== null ? `→ ${s.target}` : '';
}

function Variables({ variables }: { variables: DocVariable[] }) {
  return (
    <div class="ql-pill-vars">
      <span class="vlabel">variables</span>
      {variables.length === 0 ? (
        <span class="ql-pill-ghost" title="say: “quill begin ⟨name⟩”">
          <i />
          <i />
          <i />
        </span>
      ) : (
        <>
          {variables.slice(0, VISIBLE_VARIABLES).map((v, i) => {
            const state = variableState(v);
            return (
              <span key={i} class={state === 'open' ? 'ql-hud-var open' : 'ql-hud-var'}>
                <span class="vdot" />
                <span class="ql-hud-var-name">{v.name}</span>
                <span class="vstate">{state}</span>
              </span>
            );
          })}
          {variables.length > VISIBLE_VARIABLES ? (
            <span class="ql-hud-var">+{variables.length - VISIBLE_VARIABLES}</span>
          ) : null}
        </>
      )}
    </div>
  );
}

// The lens diff as paragraphs: an unchanged "¶" closes one, a deleted or added one stays a marked word.
function LensDiff({ items, partial }: { items: DiffItem[]; partial: boolean }) {
  const paragraphs: DiffItem[][] = [[]];
  for (const item of items) {
    if (item.t === '¶' && item.k === 'same') paragraphs.push([]);
    else paragraphs[paragraphs.length - 1].push(item);
  }
  return (
    <>
      {paragraphs.map((words, p) => (
        <p key={p}>
          {words.map((item, i) => (
            <Fragment key={i}>
              <DiffWord item={item} />
              {i < words.length - 1 ? ' ' : null}
            </Fragment>
          ))}
          {partial && p === paragraphs.length - 1 ? <PillPartialLine lead=" " /> : null}
        </p>
      ))}
    </>
  );
}

function Paragraphs({ s, onShowEarlier }: { s: PillState; onShowEarlier: () => void }) {
  const paragraphs = paragraphsOf(s.formed);
  const prefix = s.region !== null ? s.regionPrefix : 0;
  const hideEarlier = s.region !== null && prefix > 0 && paragraphs.length > prefix && !s.showEarlier;
  const first = hideEarlier ? prefix : 0;
  const { has, fresh } = s.partial;
  const partialInLast = has && !fresh && paragraphs.length > 0;
  const partialAlone = has && (paragraphs.length === 0 || fresh);
  return (
    <>
      {hideEarlier ? (
        <p class="ql-pill-earlier" title="click to show the region's earlier text" onClick={onShowEarlier}>
          {`⋯ ${prefix} earlier paragraph${prefix === 1 ? '' : 's'} in “${s.region}”`}
        </p>
      ) : null}
      {paragraphs.map((text, i) =>
        i < first ? null : (
          <p key={i} style={i < s.committedParas || i < prefix ? { opacity: 0.4 } : undefined}>
            {text}
            {partialInLast && i === paragraphs.length - 1 ? <PillPartialLine lead=" " /> : null}
          </p>
        ),
      )}
      {partialAlone ? (
        <p>
          <PillPartialLine lead="" />
        </p>
      ) : null}
    </>
  );
}

// Button results are not awaited: whatever the command does reaches the pill as events.
function send(command: string, args: Record<string, unknown> = {}): void {
  invoke(command, args).catch(() => {});
}

function Card({ card }: { card: DoCard }) {
  const lines = card.programs && card.programs.length > 0 ? card.programs : [card.program ?? ''];
  const numbered = lines.length > 1;
  const preview = card.preview;
  return (
    <div class="ql-pill-card">
      <div class="ql-pill-card-intent">“{card.intent}”</div>
      {card.state === 'compiling' ? (
        <div class="ql-shimmer">compiling…</div>
      ) : (
        <div class="ql-mono">
          {lines.map((line, i) => (
            <div key={i}>{`${numbered ? `${i + 1}. ` : ''}quill ${line}`}</div>
          ))}
        </div>
      )}
      {card.state === 'stale' ? <div class="warn">{card.message || 'buffer changed — review again'}</div> : null}
      {preview && preview.changes_nothing !== true ? (
        <div class="ql-pill-card-diff">
          <DiffView before={preview.formed_before ?? ''} after={preview.formed_after ?? ''} />
        </div>
      ) : null}
      {card.state !== 'compiling' ? (
        <div class="ql-pill-card-acts">
          <button type="button" class="ql-mini" onClick={() => send('docard_apply', { id: card.id })}>
            apply Super+⏎
          </button>
          <button type="button" class="ql-mini" onClick={() => send('docard_cancel', { id: card.id })}>
            cancel esc
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function PillView() {
  const model = useMemo(() => new PillModel(), []);
  const [s, setState] = useState<PillState>(model.state);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    model.onChange = setState;
    let live = true;
    const stops: Unlisten[] = [];
    const keep = (unlisten: Unlisten) => (live ? stops.push(unlisten) : unlisten());
    listen('pill', (message) => model.handlePill(message.payload)).then(keep, () => {});
    listen('do_card', (message) => model.handleDoCard(message.payload)).then(keep, () => {});
    invoke('get_settings').then(
      (result) => model.applySettings(result),
      () => {},
    );
    return () => {
      live = false;
      stops.forEach((stop) => stop());
      model.onChange = null;
      model.dispose();
    };
  }, [model]);

  const diffShown = lensDiffShown(s);
  const diff = useMemo(
    () => (diffShown ? trimmedWordDiff(normaliseBreaks(s.original ?? ''), normaliseBreaks(s.formed)) : null),
    [diffShown, s.original, s.formed],
  );

  useLayoutEffect(() => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [s.formed]);

  const newest = s.toasts.length > 0 ? s.toasts[s.toasts.length - 1] : null;
  const laneText = s.lane || newest?.text || '';
  const laneWarn = !s.lane && newest !== null && (newest.kind === 'err' || newest.kind === 'flush');
  const resting = laneText === '' && !s.partial.has;
  const bodyShown = s.style === 'cardhud' || s.style === 'card' || s.card !== null || diffShown || s.hold;
  const destination = destinationText(s);
  const engine = s.model.split('-')[0];

  const pillClass = ['ql-pill', s.listening && 'talking', resting && 'resting'].filter(Boolean).join(' ');

  return (
    <div class="ql-pill-root">
      <div class={pillClass} data-form={s.style}>
        <div class="ql-pill-hrow" {...DRAG}>
          <span class="ql-pill-mark" {...DRAG}>
            <SmallMark />
          </span>
          <span class="ql-pill-wavelane" {...DRAG}>
            <Waveform />
          </span>
          <span class="ql-pill-time" {...DRAG}>
            {timeText(s)}
          </span>
          {destination !== '' ? <span class="ql-pill-dest">{destination}</span> : null}
          {s.region !== null ? (
            <span
              class="ql-pill-chip"
              style={{ color: REGION_COLOUR }}
              title={`dictation is bound to the “${s.region}” region`}
            >
              {`◉ ${s.region}`}
            </span>
          ) : null}
          {s.flow !== null ? (
            <span
              class="ql-pill-chip"
              style={{ color: 'var(--accent)' }}
              title="active flow facets — “quill auto breaks” / “quill end literal” / “quill spoken numbers” revert"
            >
              {s.flow}
            </span>
          ) : null}
          {s.model !== '' ? <span class="ql-pill-eng">{engine}</span> : null}
        </div>
        <div class="ql-pill-lane" {...DRAG}>
          {laneText !== '' ? (
            <span class={laneWarn ? 'ql-lane-msg show warn' : 'ql-lane-msg show'} title={laneText}>
              {laneText}
            </span>
          ) : null}
        </div>
        {s.style === 'cardhud' ? <Variables variables={s.variables} /> : null}
        {bodyShown ? (
          <div class="ql-pill-body" ref={body}>
            {diffShown && diff !== null ? (
              <LensDiff items={diff} partial={s.partial.has} />
            ) : s.formed.trim() !== '' || s.partial.has ? (
              <Paragraphs s={s} onShowEarlier={() => model.showEarlier()} />
            ) : (
              <p class="ql-pill-placeholder">
                {s.hold ? 'speak, release to send…' : 'speak — every quill command works here'}
              </p>
            )}
          </div>
        ) : null}
        {s.card !== null ? <Card card={s.card} /> : null}
        <div class="ql-pill-foot">
          <span>{s.lens ? 'Super+⏎ replace · esc leave untouched' : 'Super+⏎ send · esc discard'}</span>
          {diffShown ? (
            <button
              type="button"
              class="ql-mini"
              title="rebuild the buffer from the original selection"
              onClick={() => send('pill_lens_restart')}
            >
              start over
            </button>
          ) : null}
          {s.nudge ? (
            <button
              type="button"
              class="ql-mini"
              title="move this buffer into a full session — nothing is lost"
              onClick={() => send('pill_handoff')}
            >
              getting long — open in Quillon?
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
