// Which view a window shows, decided once from the label the shell gave it (the location hash only
// when there is no label), and the view area that renders it.
import { lazy, Suspense } from 'preact/compat';
import { PillView } from '../views/pill/PillView';
import { windowLabel } from './bridge';
import { GuideWindow } from '../views/guide/GuideWindow';
import { RegionCardView } from '../views/region/RegionCardView';

export type Route =
  | { view: 'pill' }
  | { view: 'guide' }
  | { view: 'region'; slug: string }
  | { view: 'lab' }
  | { view: 'main' };

export function labelFromHash(hash: string): string {
  if (hash === '#pill') return 'pill';
  if (hash === '#guide') return 'guide';
  if (hash.startsWith('#region/')) return 'region-' + hash.slice('#region/'.length);
  return 'main';
}

/** The shell's label, or one derived from the hash when the page runs outside the shell. */
export function currentLabel(hash: string = location.hash): string {
  try {
    return windowLabel();
  } catch {
    return labelFromHash(hash);
  }
}

export function routeFor(label: string): Route {
  if (label === 'pill') return { view: 'pill' };
  if (label === 'guide') return { view: 'guide' };
  if (label.startsWith('region-')) return { view: 'region', slug: label.slice('region-'.length) };
  if (label === 'lab') return { view: 'lab' };
  return { view: 'main' };
}

/** Pill and region windows draw only their card: the page around it stays transparent. */
export function isPillWindow(route: Route): boolean {
  return route.view === 'pill' || route.view === 'region';
}

const App = lazy(() => import('../views/main/App'));
const LabStandIn = lazy(() => import('../views/standins/LabStandIn'));

export function RoutedView({ route }: { route: Route }) {
  switch (route.view) {
    case 'pill':
      return <PillView />;
    case 'guide':
      return <GuideWindow />;
    case 'region':
      return <RegionCardView slug={route.slug} />;
    case 'lab':
      return (
        <Suspense fallback={null}>
          <LabStandIn />
        </Suspense>
      );
    case 'main':
      return (
        <Suspense fallback={null}>
          <App />
        </Suspense>
      );
  }
}
