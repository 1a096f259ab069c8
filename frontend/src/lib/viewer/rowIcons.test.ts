import { afterEach, describe, expect, it, vi } from 'vitest';

const pin = () => document.documentElement.style.getPropertyValue('--ri-pin');
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('row icons', () => {
  afterEach(() => {
    const style = document.documentElement.style;
    for (const p of Array.from({ length: style.length }, (_, i) => style.item(i))) if (p.startsWith('--ri-')) style.removeProperty(p);
    document.querySelector('[data-row-icons]')?.remove();
    vi.resetModules();
  });

  it('are drawn once a log pane asks for them, not when their module loads', async () => {
    const icons = await import('./rowIcons');
    await tick();
    expect(pin()).toBe('');
    icons.scheduleRowIcons();
    icons.scheduleRowIcons();
    expect(pin()).toBe('');
    await tick();
    expect(pin()).toMatch(/^url\("data:image\/svg\+xml,/);
    expect(decodeURIComponent(pin())).toContain('<path');
    // Each icon used once in the page, hidden, so its image is read before
    // the first rows need it.
    const holder = document.querySelector<HTMLElement>('[data-row-icons]');
    expect(holder?.getAttribute('aria-hidden')).toBe('true');
    expect(holder?.style.visibility).toBe('hidden');
    expect([...holder!.children].map((c) => c.className)).toEqual(icons.ROW_ICONS.map((name) => icons.rowIconClass(name)));
  });
});
