// Vitest set-up: every test starts with an empty local and session storage.
import { afterEach } from 'vitest';

// jsdom has no CSS.escape and no scrolling (lists keep their chosen row in
// view with both).
const css = ((globalThis as { CSS?: { escape?: (v: string) => string } }).CSS ??= {});
css.escape ??= (value: string) => String(value).replace(/[^a-zA-Z0-9_-]/g, (c) => `\\${c}`);
if (typeof Element !== 'undefined') Element.prototype.scrollIntoView ??= function () {};

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
