// The pages of the main window. Those still to come show their shell with its title.
import { DictatePage } from '../dictate/DictatePage';
import { setupBusy } from '../dictate/listen';
import { useMain } from './context';
import { GuidePage } from './GuidePage';
import type { MainState, PageId } from './frame';
import { PageShell } from './PageShell';

export function homeTitle(state: Pick<MainState, 'modelSetup' | 'doc'>): string {
  if (setupBusy(state.modelSetup)) return 'Warming up.';
  return state.doc.listening ? 'Listening.' : 'Ready when you are.';
}

function HomePage() {
  const title = useMain((s) => homeTitle(s));
  return <PageShell title={title} titleClass="ql-home-title" />;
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
