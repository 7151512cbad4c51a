// The entry module: chooses this window's view, keeps its theme in step with the other windows, and
// renders. It is also the front end's shared library (see lib/ and shell/).
import { render } from 'preact';
import './styles/quillon.css';
import { currentLabel, isPillWindow, routeFor, RoutedView } from './shell/router';
import { startThemeSync } from './shell/theme';

export { invoke, listen } from './shell/bridge';
export { CHEAT_SECTIONS, CheatSheet, filterCheatSections } from './lib/CheatSheet';
export type { CheatRow, CheatSection, CheatSheetProps } from './lib/CheatSheet';

startThemeSync();
const route = routeFor(currentLabel());
if (isPillWindow(route)) document.documentElement.classList.add('ql-pill-window');
const root = document.getElementById('root');
if (root) render(<RoutedView route={route} />, root);
