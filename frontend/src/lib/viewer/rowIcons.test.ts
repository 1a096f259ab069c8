import { afterEach, describe, expect, it, vi } from 'vitest';

// What the page's style sheets give a selector: its declarations.
function ruleOf(selector: string): CSSStyleDeclaration | null {
  for (const sheet of Array.from(document.styleSheets))
    for (const rule of Array.from(sheet.cssRules)) if (rule instanceof CSSStyleRule && rule.selectorText === selector) return rule.style;
  return null;
}
const image = () => ruleOf('.ri')?.getPropertyValue('mask-image').trim() ?? '';
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('row icons', () => {
  afterEach(() => {
    document.querySelector('style[data-row-icons]')?.remove();
    document.querySelector('div[data-row-icons]')?.remove();
    vi.resetModules();
  });

  it('are drawn once a log pane asks for them, not when their module loads', async () => {
    const icons = await import('./rowIcons');
    await tick();
    expect(image()).toBe('');
    icons.scheduleRowIcons();
    icons.scheduleRowIcons();
    expect(image()).toBe('');
    await tick();
    expect(image()).toMatch(/^url\("data:image\/svg\+xml,/);
    expect(decodeURIComponent(image())).toContain('<path');
    expect(document.querySelectorAll('style[data-row-icons]')).toHaveLength(1);
    // Each icon used once in the page, hidden, so its image is read before
    // the first rows need it.
    const holder = document.querySelector<HTMLElement>('div[data-row-icons]');
    expect(holder?.getAttribute('aria-hidden')).toBe('true');
    expect(holder?.style.visibility).toBe('hidden');
    expect([...holder!.children].map((c) => c.className)).toEqual(icons.ROW_ICONS.map((name) => icons.rowIconClass(name)));
  });

  it('are one image for all icons, set on no element of the page', async () => {
    // (a property of the root is inherited by every element: setting one
    // restyles the whole page; and each SVG image read costs a document)
    const before = document.documentElement.getAttribute('style');
    const icons = await import('./rowIcons');
    icons.installRowIcons();
    expect(document.documentElement.getAttribute('style')).toBe(before);
    const svg = new DOMParser().parseFromString(decodeURIComponent(image().slice('url("data:image/svg+xml,'.length, -2)), 'image/svg+xml');
    const cells = [...svg.documentElement.children];
    expect(cells.map((c) => [c.getAttribute('x'), c.querySelector('path, circle, line, polyline, rect') !== null])).toEqual(
      icons.ROW_ICONS.map((_, i) => [String(24 * i), true])
    );
  });

  // Each icon's class shows its cell: a cell's left edge lands on the box's
  // left edge, for any box size (the image is `cells` boxes wide).
  it.each([
    { icons: 10, room: 16 },
    { icons: 2, room: 1 },
    { icons: 3, room: 2 },
    { icons: 5, room: 4 },
    { icons: 6, room: 8 }
  ])('place cell i of $icons at i/$room', async ({ icons: n, room }) => {
    const { rowIconRules } = await import('./rowIcons');
    const names = Array.from({ length: n }, (_, i) => `icon${i}`);
    const rules = rowIconRules(names.map((name) => ({ name, svg: '<svg width="24" height="24"></svg>' })));
    const url = /url\("data:image\/svg\+xml,([^"]*)"\)/.exec(rules)![1];
    expect(decodeURIComponent(url)).toContain(`width="${24 * (room + 1)}" height="24" viewBox="0 0 ${24 * (room + 1)} 24"`);
    expect(rules).toContain(`mask-size: ${(room + 1) * 100}% 100%`);
    for (const box of [11, 12, 13]) {
      names.forEach((name, i) => {
        const at = Number(new RegExp(`\\.ri-${name} \\{ -webkit-mask-position: ([\\d.]+)% 0%`).exec(rules)![1]);
        // the image's left edge: (box − image width) × at%
        expect((box - box * (room + 1)) * (at / 100)).toBe(-i * box);
      });
    }
  });
});
