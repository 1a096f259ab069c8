// The icons of the viewer's rows (pin, chevrons, severity, source), drawn
// by CSS instead of an SVG component per icon per row: each icon of the
// program's icon set is drawn once, side by side in one SVG image (a data
// URL) that masks every row icon, and an icon's class `ri-<name>` shows its
// cell of it; a row's icon is one empty span painted in its text colour. A
// row that comes into view then costs one element per icon.
//
// One image for all icons: the browser makes a document of its own for each
// SVG image it reads, a few milliseconds apiece. And the image is a rule of
// a style element of its own rather than a custom property of the
// document's root: a property of the root is inherited by every element, so
// setting one restyled the whole page.

import { flushSync, mount, unmount } from 'svelte';
import Icon from '$lib/components/Icon.svelte';

export const ROW_ICONS = [
  'pin',
  'pin.fill',
  'chevron.right',
  'chevron.down',
  'xmark',
  'exclamationmark.circle',
  'exclamationmark.triangle',
  'info.circle',
  'bug',
  'antenna.radiowaves.left.and.right'
] as const;

// The class of a row icon: `ri ri-<name with dots as dashes>`.
export function rowIconClass(name: string): string {
  return `ri ${iconClass(name)}`;
}

// The class that gives an icon its image.
function iconClass(name: string): string {
  return `ri-${name.replaceAll('.', '-')}`;
}

let installed = false;

// The image of the icons (each an svg of 24×24), one cell each in their
// order, and the rules that show them. The image is as many boxes wide as it has cells,
// and a position of p% puts p% of the room left over (cells - 1 boxes) to
// the left of the box: cell i is shown at i/(cells - 1). The image has
// 2^k + 1 cells (the last ones empty), so that every such fraction is exact
// and no icon shows a sliver of its neighbour.
export function rowIconRules(icons: { name: string; svg: string }[]): string {
  let room = 1;
  while (room + 1 < icons.length) room *= 2;
  const width = 24 * (room + 1);
  const inner = icons.map(({ svg }, i) => svg.replace('<svg', `<svg x="${24 * i}" y="0"`)).join('');
  const image = `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="24" viewBox="0 0 ${width} 24">${inner}</svg>`;
  const url = `url("data:image/svg+xml,${encodeURIComponent(image)}")`;
  const size = `${(room + 1) * 100}% 100%`;
  const rules = [`.ri { -webkit-mask-image: ${url}; mask-image: ${url}; -webkit-mask-size: ${size}; mask-size: ${size}; }`];
  icons.forEach(({ name }, i) => {
    const at = `${(i * 100) / room}% 0%`;
    rules.push(`.${iconClass(name)} { -webkit-mask-position: ${at}; mask-position: ${at}; }`);
  });
  return rules.join('\n');
}

// Adds the icons' rules once per page, outside any component's update
// (where an icon may be drawn).
export function installRowIcons(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  const host = document.createElement('div');
  const serializer = new XMLSerializer();
  const cells: { name: string; svg: string }[] = [];
  for (const name of ROW_ICONS) {
    const icon = mount(Icon, { target: host, props: { name, size: 24 } });
    flushSync();
    const svg = host.querySelector('svg');
    if (svg) {
      for (const attribute of ['class', 'aria-hidden', 'data-icon']) svg.removeAttribute(attribute);
      cells.push({ name, svg: serializer.serializeToString(svg) });
    } else cells.push({ name, svg: '<svg width="24" height="24"></svg>' });
    unmount(icon);
    host.textContent = '';
  }
  const style = document.createElement('style');
  style.dataset.rowIcons = '';
  style.textContent = rowIconRules(cells);
  document.head.append(style);
  preloadRowIcons();
}

// The browser reads the icons' image the first time an element's style
// uses it, inside that style update: for the first rows of a page that was
// a few milliseconds in the frame that builds them. One hidden element per
// icon, kept in the page, has the image read in the update after this task,
// while the page waits for its rows.
function preloadRowIcons(): void {
  if (!document.body) return;
  const holder = document.createElement('div');
  holder.dataset.rowIcons = '';
  holder.setAttribute('aria-hidden', 'true');
  holder.inert = true;
  holder.style.cssText = 'position:fixed;left:0;top:0;width:0;height:0;overflow:hidden;visibility:hidden;pointer-events:none;contain:strict';
  for (const name of ROW_ICONS) {
    const span = document.createElement('span');
    span.className = rowIconClass(name);
    holder.append(span);
  }
  document.body.append(holder);
}

let scheduled = false;

// Called when a log pane is made: the icons are drawn in the task after it,
// before the pane's first rows (which wait for the back end's answers). A
// page that shows no rows (the new-tab dialog of a fresh start, the other
// windows) never draws them.
export function scheduleRowIcons(): void {
  if (scheduled || typeof window === 'undefined') return;
  scheduled = true;
  setTimeout(installRowIcons, 0);
}
