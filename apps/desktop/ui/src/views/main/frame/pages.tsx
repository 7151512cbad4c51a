// The pages of the main window. Those still to come show their shell with its title.
import { useMain, useSlots } from './context';
import { GuidePage } from './GuidePage';
import type { MainState, ModelSetupStatus, PageId } from './frame';
import { PageShell } from './PageShell';

const SETUP_BUSY = new Set(['download', 'stage', 'load', 'warmup']);

/** The speech model is being set up: the dictation tier is downloading, staging, loading or warming up. */
export function setupBusy(status: ModelSetupStatus | null): boolean {
  return status?.tier === 'dictation' && SETUP_BUSY.has(status.phase ?? '');
}

export function homeTitle(state: Pick<MainState, 'modelSetup' | 'doc'>): string {
  if (setupBusy(state.modelSetup)) return 'Warming up.';
  return state.doc.listening ? 'Listening.' : 'Ready when you are.';
}

function HomePage() {
  const title = useMain((s) => homeTitle(s));
  return <PageShell title={title} titleClass="ql-home-title" />;
}

// The session's word count and text, until the document view of this page is built in.
function DictatePage() {
  const doc = useMain((s) => s.doc);
  const slots = useSlots();
  const Hud = slots.hud;
  return (
    <PageShell title="Dictate">
      <div class="ql-card ql-doccard">
        <div class="ql-hud-h">Current session</div>
        <div class="ql-stat" data-testid="words">
          {doc.words === null ? '—' : doc.words}
          <span>{doc.words === 1 ? 'word' : 'words'}</span>
        </div>
        <div class="ql-doc" data-testid="doc-text">
          {doc.text}
        </div>
      </div>
      {Hud && <Hud />}
    </PageShell>
  );
}

const SHELLS: Partial<Record<PageId, { title: string; sub?: string; maxWidth?: number }>> = {
  sessions: { title: 'Sessions', sub: 'Every session is saved on this computer. Open one to keep dictating into it.' },
  variables: { title: 'Variables', sub: 'Named regions and values in this session, plus your cross-session library.' },
  macros: { title: 'Macros', sub: 'Your named command chains. Run one anywhere with “quill ⟨name⟩”.', maxWidth: 720 },
  templates: {
    title: 'Templates',
    sub: 'Skeletons you fill by voice: start one, dictate into each slot, “quill next” advances.',
    maxWidth: 760,
  },
  settings: { title: 'Settings' },
  account: { title: 'Account', maxWidth: 620 },
};

export function CurrentPage({ page }: { page: PageId }) {
  if (page === 'home') return <HomePage />;
  if (page === 'dictate') return <DictatePage />;
  if (page === 'guide') return <GuidePage />;
  const shell = SHELLS[page] ?? { title: page };
  return <PageShell key={page} title={shell.title} sub={shell.sub} maxWidth={shell.maxWidth} />;
}
