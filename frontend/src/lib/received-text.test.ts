// Received text (errors, toasts, JSON values, log lines) is shown as text:
// no source file may render HTML from a string or run code from one.
import { expect, it } from 'vitest';

const sources = import.meta.glob(['/src/**/*.{ts,js,svelte}', '!/src/lib/received-text.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true
}) as Record<string, string>;

it('no source renders HTML from text or runs text as code', () => {
  expect(Object.keys(sources).length).toBeGreaterThan(10);
  const forbidden = ['{@html', 'innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval(', 'new Function('];
  const offenders: string[] = [];
  for (const [file, text] of Object.entries(sources)) {
    for (const bad of forbidden) if (text.includes(bad)) offenders.push(`${file}: ${bad}`);
    // markup attributes such as onclick="…" (Svelte handlers are onclick={…})
    const markup = text.replace(/<script[\s\S]*?<\/script>/g, '');
    if (file.endsWith('.svelte') && /\son[a-z]+="/.test(markup)) offenders.push(`${file}: inline handler`);
  }
  expect(offenders).toEqual([]);
});
