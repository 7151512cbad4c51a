// The main window's frame: the state several pages read, the load helpers that fill it, the page and
// overlay switches, and the start sequence that wires the window to the native side.
import { invoke, listen, type Unlisten } from '../../../shell/bridge';
import { chooseTheme, THEME_KEY, type ThemeChoice } from '../../../shell/theme';
import { ActivityLog } from '../toasts/activity';
import { errorToast, t3Toast, toastsFromNotices } from '../toasts/events';
import { ToastList, type Toast, type ToastKind } from '../toasts/toasts';
import { EMPTY_DOC, reduceDoc, tokSeq, type DocModel } from '../dictate/doc';
import { reduceDoCard, type DoCard } from './docCard';
import { readStorage, writeStorage } from './storage';
import { createStore, type Store } from './store';

export type PageId = 'home' | 'dictate' | 'sessions' | 'variables' | 'macros' | 'templates' | 'settings' | 'guide' | 'account';
export type PanelId = 'notices' | 'guide' | 'activity' | 'vars';

export type AppSettings = Record<string, unknown>;

export interface EngineInfo {
  name: string;
  note?: string;
  cloud?: boolean;
  approx_mb?: number;
}

export interface AccountStatus {
  signed_in: boolean;
  email?: string;
  [field: string]: unknown;
}

export interface ModelSetupStatus {
  tier?: string;
  phase?: string;
  pct?: number;
  detail?: string;
  [field: string]: unknown;
}

export interface ModkeyAccess {
  required?: boolean;
  ready?: boolean;
  [field: string]: unknown;
}

export interface MainState {
  page: PageId;
  settings: AppSettings | null;
  models: EngineInfo[];
  account: AccountStatus;
  signIn: string;
  modelSetup: ModelSetupStatus | null;
  mic: string | null;
  modkey: ModkeyAccess | null;
  sessions: unknown[];
  library: unknown[];
  templates: unknown[];
  macros: unknown[];
  providers: Record<string, unknown>;
  doc: DocModel;
  docCard: DoCard | null;
  panels: Record<PanelId, boolean>;
  enginePicker: boolean;
  diff: { before: string; after: string } | null;
  theme: ThemeChoice;
  railSlim: boolean;
  /** The setup card of the Notices panel was dismissed (`ql_setup_hide`). */
  setupDismissed: boolean;
}

/** What the tutorial gives the frame; every part does nothing until the tutorial is built in. */
export interface TutorialHook {
  missionCheck(notices: readonly unknown[]): void;
  /** Every new toast; `flush` and `err` toasts count as misses of the current mission. */
  countMiss(toast: Toast): void;
  startChapter(id: string): void;
  markDoCardApplied(): void;
}

export const NO_TUTORIAL: TutorialHook = {
  missionCheck: () => {},
  countMiss: () => {},
  startChapter: () => {},
  markDoCardApplied: () => {},
};

export interface PanelPlace {
  x: number;
  y: number;
}

export interface PanelSize {
  w: number;
  h: number;
}

export interface Frame {
  readonly store: Store<MainState>;
  readonly toasts: ToastList;
  readonly activity: ActivityLog;
  readonly tutorial: TutorialHook;
  /** Where each floating panel was last placed and how large it was, for this window's lifetime. */
  readonly panelPlaces: Map<string, PanelPlace>;
  readonly panelSizes: Map<string, PanelSize>;
  showPage(page: PageId, loader?: () => unknown): void;
  addToast(kind: ToastKind, text: string): void;
  /** Scrolls the formed document to the first piece of token `tok` or later, and flashes it. */
  scrollToToken(tok: number): void;
  loadSettings(): Promise<void>;
  loadLibrary(): Promise<void>;
  loadMacros(): Promise<void>;
  loadProviderStatus(): Promise<void>;
  /** The Settings page with fresh settings, macros and provider key sources. */
  openSettings(): void;
  openPanel(id: PanelId): void;
  closePanel(id: PanelId): void;
  togglePanel(id: PanelId): void;
  openDiff(before: string, after: string): void;
  closeDiff(): void;
  setTheme(choice: ThemeChoice): void;
  cycleTheme(): void;
  toggleRail(): void;
  dismissSetup(): void;
  /** The rail's Cheat sheet: the detached window, else the docked panel. */
  openCheatSheet(): Promise<void>;
  /** Escape with no do card shown: closes the first open overlay; false when none was open. */
  closeTopOverlay(): boolean;
  /** Listens, asks and loads as the window starts; returns what undoes it. */
  start(): () => void;
}

const PAGE_RAIL_KEY = 'ql_rail';
const SETUP_HIDE_KEY = 'ql_setup_hide';

export function storedThemeChoice(): ThemeChoice {
  const value = readStorage(THEME_KEY);
  return value === 'light' || value === 'auto' ? value : 'dark';
}

export const NEXT_THEME: Record<ThemeChoice, ThemeChoice> = { dark: 'light', light: 'auto', auto: 'dark' };

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const map = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/** A command's failure as the text to show: its error string unchanged. */
export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function logFailure(what: string) {
  return (error: unknown) => console.warn(`${what} failed: ${errorText(error)}`);
}

// Escape in a search field that holds text clears that field; it closes no overlay.
function escapeClearsSearch(event: KeyboardEvent) {
  const target = event.target;
  return target instanceof HTMLInputElement && target.type === 'search' && target.value !== '';
}

export function initialState(): MainState {
  return {
    page: 'home', settings: null, models: [], account: { signed_in: false }, signIn: 'out', modelSetup: null,
    mic: null, modkey: null, sessions: [], library: [], templates: [], macros: [], providers: {}, doc: EMPTY_DOC,
    docCard: null, panels: { notices: false, guide: false, activity: false, vars: false }, enginePicker: false,
    diff: null, theme: storedThemeChoice(), railSlim: readStorage(PAGE_RAIL_KEY) === 'slim',
    setupDismissed: readStorage(SETUP_HIDE_KEY) === '1',
  };
}

export interface FrameOptions {
  tutorial?: TutorialHook;
  now?: () => Date;
}

export function createFrame(options: FrameOptions = {}): Frame {
  const tutorial = options.tutorial ?? NO_TUTORIAL;
  const store = createStore<MainState>(initialState());
  const activity = new ActivityLog(options.now);
  const toasts = new ToastList(activity, (toast) => tutorial.countMiss(toast));
  const breath = { shown: 0 };
  let launched = false;

  // One `doc` payload or `get_doc` answer; an append that does not line up fetches the whole document.
  const takeDoc = (payload: unknown): void => {
    const handled = performance.now();
    const before = store.get().doc;
    const step = reduceDoc(before, payload);
    if (step.kind === 'refetch') {
      invoke('get_doc').then(takeDoc, logFailure('get_doc'));
      return;
    }
    if (step.kind !== 'applied') return;
    const doc = step.doc;
    store.set({ doc });
    if (doc.variables.some((v) => v.kind === 'region')) {
      writeStorage('ql_fam_used_variables', '1');
      if (readStorage('ql_var_hint') === null) {
        writeStorage('ql_var_hint', '1');
        toasts.add('hint', 'region tags are on — toggle them in the Variables panel');
      }
    }
    if (doc.words !== before.words || doc.raw !== before.raw || JSON.stringify(doc.variables) !== JSON.stringify(before.variables)) {
      tutorial.missionCheck([]);
    }
    if (readStorage('ql_trace') !== null) {
      const mode = (payload as { mode?: unknown }).mode;
      const count = Array.isArray((payload as { pieces?: unknown }).pieces) ? (payload as { pieces: unknown[] }).pieces.length : 0;
      requestAnimationFrame(() =>
        console.log(`trace: doc ${String(mode)} +${count}p → paint ${(performance.now() - handled).toFixed(1)} ms`));
    }
  };

  const setPanel = (id: PanelId, open: boolean) => store.set((s) => ({ panels: { ...s.panels, [id]: open } }));

  const frame: Frame = {
    store, toasts, activity, tutorial,
    panelPlaces: new Map(),
    panelSizes: new Map(),
    showPage(page, loader) {
      store.set({ page });
      loader?.();
    },
    addToast: (kind, text) => toasts.add(kind, text),
    scrollToToken(tok) {
      const at = store.get().doc.pieces.findIndex((p) => {
        const seq = tokSeq(p);
        return seq !== undefined && seq >= tok;
      });
      if (at < 0) return;
      const element = document.querySelector(`[data-pi="${at}"]`);
      if (!element) return;
      element.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
      element.classList.add('ql-flash');
      setTimeout(() => element.classList.remove('ql-flash'), 1400);
    },
    loadSettings() {
      return invoke<{ settings?: unknown; models?: unknown } | null>('get_settings').then((answer) => {
        if (!answer || typeof answer !== 'object') return;
        store.set({ settings: map(answer.settings), models: list(answer.models) as EngineInfo[] });
        invoke<AccountStatus | null>('account_status').then(
          (status) => {
            if (!status || typeof status !== 'object') return;
            store.set(status.signed_in === true ? { account: status, signIn: 'in' } : { account: status });
          },
          () => {},
        );
      }, logFailure('get_settings'));
    },
    loadLibrary() {
      return Promise.all([
        invoke('globals_list').then((v) => store.set({ library: list(v) }), logFailure('globals_list')),
        invoke('templates_list').then((v) => store.set({ templates: list(v) }), logFailure('templates_list')),
      ]).then(() => {});
    },
    loadMacros() {
      return invoke('macros_list').then((v) => store.set({ macros: list(v) }), logFailure('macros_list'));
    },
    loadProviderStatus() {
      return invoke('provider_status').then((v) => store.set({ providers: map(v) }), logFailure('provider_status'));
    },
    openSettings() {
      frame.showPage('settings', () => {
        void frame.loadSettings();
        void frame.loadMacros();
        void frame.loadProviderStatus();
      });
    },
    openPanel: (id) => setPanel(id, true),
    closePanel: (id) => setPanel(id, false),
    togglePanel: (id) => setPanel(id, !store.get().panels[id]),
    openDiff: (before, after) => store.set({ diff: { before, after } }),
    closeDiff: () => store.set({ diff: null }),
    setTheme(choice) {
      chooseTheme(choice);
      store.set({ theme: choice });
    },
    cycleTheme: () => frame.setTheme(NEXT_THEME[store.get().theme]),
    toggleRail() {
      const slim = !store.get().railSlim;
      writeStorage(PAGE_RAIL_KEY, slim ? 'slim' : 'open');
      store.set({ railSlim: slim });
    },
    dismissSetup() {
      writeStorage(SETUP_HIDE_KEY, '1');
      store.set({ setupDismissed: true });
    },
    openCheatSheet() {
      return invoke('guide_popout').then(
        () => {},
        () => frame.togglePanel('guide'),
      );
    },
    closeTopOverlay() {
      const s = store.get();
      if (s.enginePicker) store.set({ enginePicker: false });
      else if (s.panels.vars) setPanel('vars', false);
      else if (s.panels.activity) setPanel('activity', false);
      else if (s.panels.guide) setPanel('guide', false);
      else return false;
      return true;
    },
    start() {
      let live = true;
      const stops: Unlisten[] = [];
      const on = (event: string, handle: (payload: unknown) => void) => {
        listen(event, (message) => handle(message.payload)).then(
          (stop) => (live ? stops.push(stop) : stop()),
          () => {},
        );
      };

      // 1. Model setup: a status answer that comes after an event is older than it and is dropped.
      on('cloud_fallback', (payload) => {
        const toast = errorToast(payload);
        if (toast) toasts.append([toast]);
      });
      let setupEventSeen = false;
      on('model_setup', (payload) => {
        setupEventSeen = true;
        store.set({ modelSetup: map(payload) as ModelSetupStatus });
      });
      invoke('model_setup_status').then((status) => {
        if (live && !setupEventSeen && status && typeof status === 'object') store.set({ modelSetup: status as ModelSetupStatus });
      }, logFailure('model_setup_status'));

      // 2. Microphone permission, now, on every change and whenever the window gains focus.
      const askMic = () =>
        invoke('mic_access_status').then((status) => {
          if (live && typeof status === 'string') store.set({ mic: status });
        }, logFailure('mic_access_status'));
      void askMic();
      on('mic_access', (payload) => {
        if (typeof payload === 'string') store.set({ mic: payload });
      });
      window.addEventListener('focus', askMic);

      // 3. The live session, its outcomes and background errors, then the document as it stands.
      const doCardShown = () => store.get().docCard !== null;
      on('doc', (payload) => takeDoc(payload));
      on('notices', (payload) =>
        toasts.append(
          toastsFromNotices(payload, {
            doCardShown, breath, scrollToToken: (tok) => frame.scrollToToken(tok),
            missionCheck: (notices) => tutorial.missionCheck(notices),
          }),
        ),
      );
      on('app_error', (payload) => {
        const toast = errorToast(payload);
        if (toast) toasts.append([toast]);
      });
      on('do_card', (payload) =>
        store.set((s) => ({
          docCard: reduceDoCard(s.docCard, payload, {
            applied(macroHint) {
              tutorial.markDoCardApplied();
              writeStorage('ql_fam_used_do', '1');
              toasts.add('ok', 'program applied. “quill undo” reverts');
              if (macroHint) toasts.add('hint', '3rd time running this program — save it as a macro? “quill define ⟨name⟩ as that”');
            },
          }),
        })),
      );
      on('t3_result', (payload) => {
        const toast = t3Toast(payload);
        if (toast) toasts.append([toast]);
      });
      invoke('get_doc').then((payload) => live && takeDoc(payload), logFailure('get_doc'));

      // 4. Settings, library and macros; the first settings draft decides the page shown at launch.
      const stopLaunch = store.subscribe(() => {
        const settings = store.get().settings;
        if (launched || settings === null) return;
        launched = true;
        const onLaunch = settings.on_launch;
        if (onLaunch === 'resume') frame.showPage('dictate');
        else if (onLaunch === 'new') {
          invoke('new_session').catch(() => {});
          frame.showPage('dictate');
        }
      });
      void frame.loadSettings();
      void frame.loadLibrary();
      void frame.loadMacros();

      // 5. The cheat-sheet window asks to be docked back into this one.
      on('guide_dock', () => frame.openPanel('guide'));

      const onKey = (event: KeyboardEvent) => {
        if (event.key === ',' && (event.metaKey || event.ctrlKey)) {
          event.preventDefault();
          frame.openSettings();
          return;
        }
        // While a do card is shown, Escape belongs to it (the store always holds the latest card).
        if (event.key === 'Escape' && store.get().docCard === null && !escapeClearsSearch(event)) frame.closeTopOverlay();
      };
      window.addEventListener('keydown', onKey);

      return () => {
        live = false;
        stopLaunch();
        window.removeEventListener('focus', askMic);
        window.removeEventListener('keydown', onKey);
        for (const stop of stops.splice(0)) stop();
      };
    },
  };
  return frame;
}
