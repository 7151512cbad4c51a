// The navigation rail: brand and collapse toggle, one item per page, and at the foot the Notices bell,
// the cheat sheet, the theme and the account.
import { SmallMark } from '../../../lib/marks';
import { useFrame, useMain, useSlots } from './context';
import type { Frame, PageId } from './frame';
import { FrameIcon, type IconName } from './icons';
import { keyBlocked, noticesName, stepsRemaining } from './setup';

interface RailItem {
  page: PageId;
  label: string;
  load?: (frame: Frame) => void;
}

export const RAIL_ITEMS: readonly RailItem[] = [
  { page: 'home', label: 'Home' },
  { page: 'dictate', label: 'Dictate' },
  { page: 'sessions', label: 'Sessions' },
  { page: 'variables', label: 'Variables', load: (f) => void f.loadLibrary() },
  { page: 'macros', label: 'Macros', load: (f) => void f.loadMacros() },
  { page: 'templates', label: 'Templates', load: (f) => void f.loadLibrary() },
  { page: 'settings', label: 'Settings' },
  { page: 'guide', label: 'Guide' },
];

const THEME_LABEL = { dark: 'Dark', light: 'Light', auto: 'Auto theme' } as const;

function NavButton({ icon, label, current, onClick, name, dot }: {
  icon: IconName; label: string; current: boolean; onClick(): void; name?: string; dot?: boolean;
}) {
  return (
    <button type="button" class="ql-nav-item" aria-current={current ? 'true' : undefined} aria-label={name ?? label}
      title={label} onClick={onClick}>
      {icon === 'bell' ? (
        <span class="ql-bell">
          <FrameIcon name="bell" />
          {dot && <span class="ql-bell-dot" />}
        </span>
      ) : (
        <FrameIcon name={icon} />
      )}
      <span class="ql-nav-label">{label}</span>
    </button>
  );
}

export function Rail() {
  const frame = useFrame();
  const slots = useSlots();
  // Only what the rail shows: a new document or toast does not redraw it.
  const page = useMain((s) => s.page);
  const slim = useMain((s) => s.railSlim);
  const panels = useMain((s) => s.panels);
  const theme = useMain((s) => s.theme);
  const accountStatus = useMain((s) => s.account);
  const remaining = useMain((s) => stepsRemaining(slots.checklist?.(s, frame) ?? [], s.setupDismissed, keyBlocked(s.modkey)));
  const show = (item: RailItem) =>
    item.page === 'settings' ? frame.openSettings() : frame.showPage(item.page, item.load && (() => item.load?.(frame)));
  const account = accountStatus.signed_in ? (typeof accountStatus.email === 'string' && accountStatus.email) || 'Account' : 'Account';
  return (
    <nav class={'ql-navrail' + (slim ? ' slim' : '')} aria-label="navigation">
      <div class="ql-rail-head">
        <span class="ql-brandmark" title="Quillon">
          <SmallMark />
        </span>
        <span class="ql-brand">Quillon</span>
        <button type="button" class="ql-rail-toggle" title={slim ? 'Expand sidebar' : 'Collapse sidebar'}
          aria-label={slim ? 'Expand sidebar' : 'Collapse sidebar'} onClick={() => frame.toggleRail()}>
          <FrameIcon name="chevron" />
        </button>
      </div>
      {RAIL_ITEMS.map((item) => (
        <NavButton key={item.page} icon={item.page} label={item.label} current={page === item.page}
          onClick={() => show(item)} />
      ))}
      <div class="ql-nav-foot">
        <NavButton icon="bell" label="Notices" name={noticesName(remaining)} dot={remaining > 0}
          current={panels.notices} onClick={() => frame.togglePanel('notices')} />
        <NavButton icon="cheat" label="Cheat sheet" current={panels.guide} onClick={() => void frame.openCheatSheet()} />
        <NavButton icon={theme} label={THEME_LABEL[theme]} current={false} onClick={() => frame.cycleTheme()} />
        <NavButton icon="account" label={account} current={page === 'account'}
          onClick={() => frame.showPage('account', () => void frame.loadSettings())} />
      </div>
    </nav>
  );
}
