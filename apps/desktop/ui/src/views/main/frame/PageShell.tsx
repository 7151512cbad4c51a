// The shell every page shares: a head with title and subtitle over a scrolling body.
import type { ComponentChildren } from 'preact';

export interface PageShellProps {
  title: ComponentChildren;
  sub?: ComponentChildren;
  titleClass?: string;
  /** Widest the page's content grows, in pixels. */
  maxWidth?: number;
  children?: ComponentChildren;
}

export function PageShell({ title, sub, titleClass = 'ql-page-title', maxWidth, children }: PageShellProps) {
  const width = maxWidth ? { maxWidth: `${maxWidth}px` } : undefined;
  return (
    <section class="ql-pagein ql-page">
      <header class="ql-page-head" style={width}>
        <h1 class={titleClass}>{title}</h1>
        {sub !== undefined && <p class="ql-page-sub">{sub}</p>}
      </header>
      <div class="ql-page-scroll">
        <div style={width}>{children}</div>
      </div>
    </section>
  );
}
