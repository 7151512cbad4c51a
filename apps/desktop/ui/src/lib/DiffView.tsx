import { Fragment } from 'preact';
import { wordDiff, type DiffItem } from './wordDiff';

export function DiffWord({ item }: { item: DiffItem }) {
  if (item.k === 'same') return <>{item.t}</>;
  return <span class={item.k === 'del' ? 'ql-diff-del' : 'ql-diff-add'}>{item.t}</span>;
}

export function DiffWords({ items }: { items: readonly DiffItem[] }) {
  return (
    <>
      {items.map((item, i) => (
        <Fragment key={i}>
          <DiffWord item={item} />
          {i < items.length - 1 ? ' ' : null}
        </Fragment>
      ))}
    </>
  );
}

export type DiffViewProps = { items: readonly DiffItem[] } | { before: string; after: string };

// Either a ready list of items, or the full (uncapped) diff of a before and an after text.
export function DiffView(props: DiffViewProps) {
  const items = 'items' in props ? props.items : wordDiff(props.before, props.after);
  return <DiffWords items={items} />;
}
