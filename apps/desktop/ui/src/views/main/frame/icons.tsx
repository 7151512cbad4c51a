// The frame's line icons, drawn in the current text colour at 24 x 24.
import type { ComponentChildren } from 'preact';

function Icon({ children, className }: { children: ComponentChildren; className?: string }) {
  return (
    <svg class={className} viewBox="0 0 24 24" width="17" height="17" fill="none" stroke="currentColor"
      stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export type IconName =
  | 'home' | 'dictate' | 'sessions' | 'variables' | 'macros' | 'templates' | 'settings' | 'guide' | 'bell'
  | 'cheat' | 'copy' | 'dark' | 'light' | 'auto' | 'account' | 'chevron' | 'close' | 'detach' | 'check' | 'warn' | 'error';

const PATHS: Record<IconName, ComponentChildren> = {
  home: <path d="M4 11.5 12 5l8 6.5V19a1 1 0 0 1-1 1h-4.5v-5h-5v5H5a1 1 0 0 1-1-1z" />,
  dictate: (
    <>
      <rect x="9" y="3.5" width="6" height="11" rx="3" />
      <path d="M5.5 11.5a6.5 6.5 0 0 0 13 0M12 18v2.5" />
    </>
  ),
  sessions: (
    <>
      <rect x="4" y="4" width="16" height="5" rx="1.5" />
      <rect x="4" y="11" width="16" height="5" rx="1.5" />
      <path d="M6 19.5h12" />
    </>
  ),
  variables: <path d="M8 4.5c-2 0-2.5 1-2.5 3s-.5 3-2 4.5c1.5 1.5 2 2.5 2 4.5s.5 3 2.5 3M16 4.5c2 0 2.5 1 2.5 3s.5 3 2 4.5c-1.5 1.5-2 2.5-2 4.5s-.5 3-2.5 3" />,
  macros: <path d="M13 3.5 5.5 13.5H12l-1 7 7.5-10H12z" />,
  templates: (
    <>
      <rect x="4.5" y="3.5" width="15" height="17" rx="2" />
      <path d="M8 8h8M8 12h8M8 16h5" />
    </>
  ),
  settings: (
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8" />
    </>
  ),
  guide: <path d="M4 5.5C6.5 4.5 9.5 4.5 12 6c2.5-1.5 5.5-1.5 8-.5v13c-2.5-1-5.5-1-8 .5-2.5-1.5-5.5-1.5-8-.5zM12 6v13" />,
  bell: <path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15zM10 20.5a2 2 0 0 0 4 0" />,
  cheat: (
    <>
      <rect x="3" y="6.5" width="18" height="11" rx="2" />
      <path d="M7 10.5h.01M11 10.5h.01M15 10.5h.01M8 14h8" />
    </>
  ),
  copy: (
    <>
      <rect x="8.5" y="8.5" width="11" height="11" rx="2" />
      <path d="M15.5 8.5V6a1.5 1.5 0 0 0-1.5-1.5H6A1.5 1.5 0 0 0 4.5 6v8A1.5 1.5 0 0 0 6 15.5h2.5" />
    </>
  ),
  dark: <path d="M19.5 14.5A7.5 7.5 0 0 1 9.5 4.5a7.5 7.5 0 1 0 10 10z" />,
  light: (
    <>
      <circle cx="12" cy="12" r="4" />
      <path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4" />
    </>
  ),
  auto: (
    <>
      <circle cx="12" cy="12" r="8" />
      <path d="M12 4a8 8 0 0 1 0 16z" fill="currentColor" />
    </>
  ),
  account: (
    <>
      <circle cx="12" cy="8.5" r="3.5" />
      <path d="M5 20c.8-3.5 3.6-5.5 7-5.5s6.2 2 7 5.5" />
    </>
  ),
  chevron: <path d="M14.5 6 8.5 12l6 6" />,
  close: <path d="M6.5 6.5l11 11M17.5 6.5l-11 11" />,
  detach: <path d="M13.5 4.5h6v6M19.5 4.5 11 13M17 14v4.5a1 1 0 0 1-1 1H5.5a1 1 0 0 1-1-1V8a1 1 0 0 1 1-1H10" />,
  check: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="m8.5 12.3 2.4 2.4 4.8-5" />
    </>
  ),
  warn: <path d="M12 4 2.8 19.5h18.4zM12 10v4.5M12 17.3h.01" />,
  error: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="m9 9 6 6M15 9l-6 6" />
    </>
  ),
};

export function FrameIcon({ name, className }: { name: IconName; className?: string }) {
  return <Icon className={className}>{PATHS[name]}</Icon>;
}
