// The icons of the viewer's rows (pin, chevrons, severity, source), drawn
// by CSS instead of an SVG component per icon per row: each icon of the
// program's icon set is drawn once, its SVG text becomes a custom property
// of the page (`--ri-<name>`, a data URL) and a row's icon is one empty
// span masked by it and painted in its text colour. A row that comes into
// view then costs one element per icon.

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
  return `ri ri-${name.replaceAll('.', '-')}`;
}

let installed = false;

// Sets the custom properties once per page, outside any component's update
// (where an icon may be drawn).
export function installRowIcons(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  const host = document.createElement('div');
  const serializer = new XMLSerializer();
  for (const name of ROW_ICONS) {
    const icon = mount(Icon, { target: host, props: { name, size: 24 } });
    flushSync();
    const svg = host.querySelector('svg');
    if (svg) {
      svg.removeAttribute('class');
      const text = serializer.serializeToString(svg);
      document.documentElement.style.setProperty(`--ri-${name.replaceAll('.', '-')}`, `url("data:image/svg+xml,${encodeURIComponent(text)}")`);
    }
    unmount(icon);
    host.textContent = '';
  }
  preloadRowIcons();
}

// The browser reads an icon's image the first time an element's style uses
// it, inside that style update: for the first rows of a page that was a
// few milliseconds per icon in the frame that builds them. One hidden
// element per icon, kept in the page, has the images read in the update
// after this task, while the page waits for its rows.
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
