import { afterEach, describe, expect, it, vi } from 'vitest';

const pin = () => document.documentElement.style.getPropertyValue('--ri-pin');
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('row icons', () => {
  afterEach(() => {
    const style = document.documentElement.style;
    for (const p of Array.from({ length: style.length }, (_, i) => style.item(i))) if (p.startsWith('--ri-')) style.removeProperty(p);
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
  });
});
