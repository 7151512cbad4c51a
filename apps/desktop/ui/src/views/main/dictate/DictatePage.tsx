// The Dictate page: listen bar, banners, the live document (formed or raw) with the session HUD beside
// it, the do card while one is held, and the command bar.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { LiveMark, PartialLine } from '../../../lib/indicators';
import { subscribeLevel } from '../../../lib/levels';
import { SmallMark } from '../../../lib/marks';
import { invoke } from '../../../shell/bridge';
import { useFrame, useMain, useSlots } from '../frame/context';
import { errorText } from '../frame/frame';
import { FrameIcon } from '../frame/icons';
import { readStorage, writeStorage } from '../frame/storage';
import { DoCardSheet } from './DoCardSheet';
import { countWords, formedText, shortPath } from './doc';
import { freshFor, ParagraphView, regionDisplay, useRegionData } from './DocView';
import { banners, clock, listenLabel, setupBusy, type Banner } from './listen';
import { Popover, type PopoverState } from './Popover';

function ListenBar({ view, setView, hud, setHud }: {
  view: 'formed' | 'raw'; setView(view: 'formed' | 'raw'): void; hud: boolean; setHud(on: boolean): void;
}) {
  const frame = useFrame();
  const { levelTicker: Ticker } = useSlots();
  const listening = useMain((s) => s.doc.listening);
  const setup = useMain((s) => s.modelSetup);
  const [toggling, setToggling] = useState(false);
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    setSeconds(0);
    if (!listening) return;
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [listening]);
  const toggle = () => {
    setToggling(true);
    invoke('toggle_listening')
      .catch((error) => frame.addToast('err', errorText(error)))
      .finally(() => setToggling(false));
  };
  const reportFailure = (name: string, then?: (value: unknown) => void) =>
    invoke(name).then(then, (error) => frame.addToast('err', errorText(error)));
  return (
    <div class="ql-listenbar">
      <button type="button" class={'ql-listen' + (listening ? ' live' : '')} onClick={toggle}
        disabled={toggling || (setupBusy(setup) && !listening)}>
        <span class={'ql-listen-dot' + (listening ? ' live' : '')} />
        {listenLabel(toggling, listening, setup)}
      </button>
      <span class="ql-listen-time" aria-label="listening time">{clock(listening ? seconds : 0)}</span>
      {!listening && <kbd class="ql-kbd">Alt+Space</kbd>}
      {Ticker && <Ticker />}
      <div class="ql-track" role="group" aria-label="document view">
        {(['formed', 'raw'] as const).map((v) => (
          <button type="button" key={v} class="ql-tseg" aria-pressed={view === v} onClick={() => setView(v)}>
            {v === 'formed' ? 'Formed' : 'Raw'}
          </button>
        ))}
      </div>
      <span class="push" />
      <button type="button" class="ql-abtn" title="Start a fresh session (this one stays saved)" onClick={() => void reportFailure('new_session')}>
        New
      </button>
      <button type="button" class="ql-abtn" aria-pressed={hud} title={hud ? 'Hide the session HUD' : 'Show the session HUD'}
        onClick={() => setHud(!hud)}>
        HUD
      </button>
      <button type="button" class="ql-abtn" title="Export markdown" aria-label="Export markdown"
        onClick={() => void reportFailure('export_markdown', (path) => frame.addToast('ok', `exported → ${shortPath(String(path ?? ''))}`))}>
        Export
      </button>
    </div>
  );
}

function BannerView({ banner }: { banner: Banner }) {
  const frame = useFrame();
  const [asking, setAsking] = useState(false);
  switch (banner.kind) {
    case 'mic-ask':
      return (
        <div class="ql-card ql-onboard ql-banner">
          <strong>Let Quillon hear you.</strong>
          <p>Dictation needs the microphone — audio is processed on this computer and never leaves it.</p>
          <button type="button" class="ql-btn primary" disabled={asking} onClick={() => {
            setAsking(true);
            invoke('request_mic_access')
              .then((status) => typeof status === 'string' && frame.store.set({ mic: status }),
                (error) => frame.addToast('err', errorText(error)))
              .finally(() => setAsking(false));
          }}>
            {asking ? 'waiting…' : 'Enable microphone'}
          </button>
        </div>
      );
    case 'mic-denied':
      return (
        <div class="ql-card ql-banner danger">
          <p>microphone access is off — Quillon can’t hear you until it’s enabled for this app.</p>
          <button type="button" class="ql-btn" onClick={() => void invoke('open_mic_settings').catch((e) => console.warn(errorText(e)))}>
            Open Sound Settings
          </button>
        </div>
      );
    case 'download':
      return (
        <div class="ql-card ql-onboard ql-banner">
          <strong>Setting up your dictation engine — one time only.</strong>
          <div class={'ql-progress' + (banner.pct < 0 ? ' ql-shimmer' : '')} role="progressbar"
            aria-valuenow={banner.pct < 0 ? undefined : banner.pct} aria-valuemin={0} aria-valuemax={100}>
            <i style={{ width: banner.pct < 0 ? '100%' : `${banner.pct}%` }} />
          </div>
          <p>{banner.line}</p>
        </div>
      );
    case 'warmup':
      return (
        <div class="ql-card ql-onboard ql-banner">
          <strong>Optimizing the speech engine for this computer.</strong>
          <p>{banner.detail}</p>
        </div>
      );
    case 'error':
      return (
        <div class="ql-card ql-banner danger">
          <p>{banner.text}</p>
        </div>
      );
    case 'preview':
      return <p class="ql-banner-line">{banner.text}</p>;
  }
}

// The live mark takes min(1, 7.5 × rms) during speech and 0 otherwise.
const markLevel = (callback: (value: number) => void) =>
  subscribeLevel((level) => callback(level.speech ? Math.min(1, 7.5 * level.rms) : 0));

function EmptyDoc({ listening }: { listening: boolean }) {
  return (
    <div class="ql-empty">
      {listening ? <LiveMark className="em" subscribe={markLevel} /> : <SmallMark className="em" />}
      <strong>Start listening and speak.</strong>
      <p>
        Then pause, and command in one breath: <em>“quill trim fillers”</em>
      </p>
      <p>Or type a command below. No “quill” needed when typing.</p>
    </div>
  );
}

function Document({ view }: { view: 'formed' | 'raw' }) {
  const frame = useFrame();
  const doc = useMain((s) => s.doc);
  const display = regionDisplay(readStorage('ql_var_tags'));
  const regionData = useRegionData(doc.pieces, doc.variables, display);
  const [popover, setPopover] = useState<PopoverState | null>(null);
  const shownSeq = useRef<number | null>(null);
  const onEdited = useCallback((seq: number, event: MouseEvent) => {
    event.stopPropagation();
    shownSeq.current = seq;
    setPopover({
      x: Math.min(event.clientX, window.innerWidth - 280), y: Math.min(event.clientY + 12, window.innerHeight - 180), seq, info: null,
    });
    invoke('event_info', { seq }).then(
      (info) => {
        if (shownSeq.current === seq) setPopover((p) => (p && p.seq === seq ? { ...p, info: info ?? null } : p));
      },
      (error) => console.warn(`event_info failed: ${errorText(error)}`),
    );
  }, []);
  const onTag = useCallback(() => frame.showPage('variables', () => void frame.loadLibrary()), [frame]);
  const closePopover = useCallback(() => {
    shownSeq.current = null;
    setPopover(null);
  }, []);
  const copy = () => {
    const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
    if (!clipboard?.writeText) return;
    const text = formedText(doc.pieces);
    clipboard.writeText(text).then(
      () => frame.addToast('ok', `copied ${countWords(text)} words to the clipboard`),
      (error) => frame.addToast('err', errorText(error)),
    );
  };
  const hasContent = view === 'formed' ? doc.blocks.length > 0 : doc.raw !== '';
  if (!hasContent && !doc.listening) return <EmptyDoc listening={doc.listening} />;
  return (
    <div class="ql-card ql-doccard">
      <button type="button" class="ql-doc-copy" title="Copy the formed text" aria-label="Copy the formed text" onClick={copy}>
        <FrameIcon name="copy" />
      </button>
      {view === 'formed' ? (
        <div class="ql-doc">
          {doc.blocks.map((block) => (
            <ParagraphView key={block.start} block={block} freshFrom={freshFor(block, doc.freshFrom)} regionData={regionData}
              onEdited={onEdited} onTag={onTag} />
          ))}
          {doc.listening && <PartialLine hasContent={doc.blocks.length > 0} />}
        </div>
      ) : (
        <pre class="ql-doc-raw">{doc.raw}</pre>
      )}
      {popover && <Popover state={popover} onClose={closePopover} />}
    </div>
  );
}

function CommandBar({ input }: { input: { current: HTMLInputElement | null } }) {
  const [text, setText] = useState('');
  const run = () => {
    const trimmed = text.trim();
    if (trimmed === '') return;
    setText('');
    invoke('command', { text: trimmed }).catch((error) => console.warn(`command failed: ${errorText(error)}`));
  };
  return (
    <div class="ql-dock">
      <span class="ql-dock-glyph" aria-hidden="true">q</span>
      <input ref={input} class="ql-palette" aria-label="command" value={text}
        placeholder="quill command…   trim fillers then capitalize sentences · undo · mark alpha · do ⟨intent⟩"
        onInput={(event) => setText((event.currentTarget as HTMLInputElement).value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') run();
        }} />
      <span class="ql-dock-hint">⏎ run</span>
    </div>
  );
}

export function DictatePage() {
  const { hud: Hud, tutorialCards: Cards } = useSlots();
  const mic = useMain((s) => s.mic);
  const setup = useMain((s) => s.modelSetup);
  const sessionId = useMain((s) => s.doc.sessionId);
  const [view, setView] = useState<'formed' | 'raw'>('formed');
  const [hud, setHudState] = useState(() => readStorage('ql_hud') !== 'off');
  const setHud = (on: boolean) => {
    writeStorage('ql_hud', on ? 'on' : 'off');
    setHudState(on);
  };
  const commandInput = useRef<HTMLInputElement>(null);
  return (
    <section class="ql-pagein ql-page ql-dictate">
      <ListenBar view={view} setView={setView} hud={hud} setHud={setHud} />
      {banners(mic, setup).map((banner) => (
        <BannerView key={banner.kind} banner={banner} />
      ))}
      {Cards && <Cards />}
      <div class="ql-docrow">
        <div class="ql-cross ql-docarea" key={sessionId}>
          <Document view={view} />
        </div>
        {hud && Hud && <Hud />}
      </div>
      <DoCardSheet commandInput={commandInput} />
      <CommandBar input={commandInput} />
    </section>
  );
}
