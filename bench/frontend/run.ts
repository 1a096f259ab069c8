// Front-end benchmarks on the real program in Chromium. Prints its figures.
//   cd frontend && npm run build && npm run bench
//
// 1. Settings writes on a 1 MB settings.json: 1,000 savePatch calls in one
//    task, and 200 per second for 5 seconds: saves that reach the back end,
//    the most store calls on their way at once, time until the last merged
//    record is on disk, and main-thread time per patch.
// 2. Events of 5 MB, 40 MB and a run of 2,000 small ones: time from the
//    back end's emit to the payload parsed in the page.
// 3. The built scripts and styles, raw and Brotli-compressed.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { addHarness, buildHarness, FRONTEND_DIR, openBrowser, startApp } from '../../frontend/e2e/harness';

function filler(bytes: number): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (let i = 0; out && JSON.stringify(out).length < bytes; i++) out[`k${i}`] = 'v'.repeat(1000);
  return out;
}

async function main() {
  await buildHarness();
  const app = await startApp({ settings: { 'app.settings.v1': { fontSize: 12 }, filler: filler(1 << 20) } });
  const browser = await openBrowser();
  try {
    const page = await browser.open(app.url);
    await addHarness(page);
    // Counting transport for the harness's own shell.
    await page.evaluate(() => {
      const h = (window as any).harness;
      const bridge = new h.shell.BridgeTransport(sessionStorage.getItem('brindlex_token') ?? '');
      const c = ((window as any).counts = { saves: 0, inFlight: 0, maxInFlight: 0 });
      h.shell.setTransport({
        connect: (sink: any, onOpen: any) => bridge.connect(sink, onOpen),
        async invoke(command: string, args: unknown) {
          if (!command.startsWith('plugin:store|')) return bridge.invoke(command, args);
          if (command === 'plugin:store|save') c.saves++;
          c.maxInFlight = Math.max(c.maxInFlight, ++c.inFlight);
          try {
            return await bridge.invoke(command, args);
          } finally {
            c.inFlight--;
          }
        }
      });
    });

    const onDiskAt = async (expected: number, since: number) => {
      for (;;) {
        const rec = app.settingsOnDisk()['app.settings.v1'] as { fontSize?: number } | undefined;
        if (rec?.fontSize === expected) return Date.now() - since;
        await new Promise((r) => setTimeout(r, 2));
      }
    };

    // Burst: 1,000 patches in one task.
    const start = Date.now();
    const burst = await page.evaluate(async () => {
      const h = (window as any).harness;
      const store = new h.StoreService();
      const settings = new h.SettingsService(() => store);
      await settings.init();
      (window as any).settings = settings;
      (window as any).store = store;
      const c = (window as any).counts;
      c.saves = 0;
      c.maxInFlight = 0;
      const t0 = performance.now();
      for (let i = 1; i <= 1000; i++) settings.savePatch({ fontSize: 1000 + i, sidebarWidth: 280 });
      const perPatch = (performance.now() - t0) / 1000;
      await store.settled();
      return { perPatchMs: perPatch, saves: c.saves, maxInFlight: c.maxInFlight };
    });
    const burstDisk = await onDiskAt(2000, start);
    console.log(
      `settings burst (1 MB file, 1,000 savePatch in one task): ${burst.saves} saves, ` +
        `at most ${burst.maxInFlight} store call in flight, last record on disk after ${burstDisk} ms, ` +
        `${(burst.perPatchMs * 1000).toFixed(1)} µs main-thread time per patch`
    );

    // Steady: 200 patches per second for 5 seconds.
    const steadyStart = Date.now();
    const steady = await page.evaluate(async () => {
      const w = window as any;
      const c = w.counts;
      c.saves = 0;
      c.maxInFlight = 0;
      let spent = 0;
      for (let i = 1; i <= 1000; i++) {
        const t0 = performance.now();
        w.settings.savePatch({ fontSize: 3000 + i });
        spent += performance.now() - t0;
        await new Promise((r) => setTimeout(r, 5));
      }
      await w.store.settled();
      return { perPatchMs: spent / 1000, saves: c.saves, maxInFlight: c.maxInFlight };
    });
    const steadyDisk = await onDiskAt(4000, steadyStart);
    console.log(
      `settings steady (200/s for 5 s): ${steady.saves} saves, at most ${steady.maxInFlight} store call in flight, ` +
        `last record on disk ${steadyDisk} ms after the first patch, ` +
        `${(steady.perPatchMs * 1000).toFixed(1)} µs main-thread time per patch`
    );

    // Events to the parsed payload.
    let arrived: (info: { n: number; len: number }) => void = () => {};
    await page.exposeFunction('benchArrived', (n: number, len: number) => arrived({ n, len }));
    await page.evaluate(async () => {
      const h = (window as any).harness;
      await h.shell.ready();
      let n = 0;
      await h.shell.listen('bench-event', (e: any) => {
        n++;
        if (e.payload.last) (window as any).benchArrived(n, e.payload.text.length);
      });
      (window as any).resetBench = () => (n = 0);
    });
    const timeEvents = async (label: string, sizes: number[]) => {
      await page.evaluate(() => (window as any).resetBench());
      const done = new Promise<{ n: number; len: number }>((r) => (arrived = r));
      const t0 = Date.now();
      for (let i = 0; i < sizes.length; i++)
        await app.ipc('plugin:event|emit', {
          event: 'bench-event',
          payload: { text: 'x'.repeat(sizes[i]), last: i === sizes.length - 1 }
        });
      const sent = Date.now();
      const got = await done;
      console.log(
        `event ${label}: ${got.n} event(s) parsed ${Date.now() - t0} ms after the first emit ` +
          `(${sent - t0} ms of it posting them to the bridge)`
      );
    };
    await timeEvents('5 MB', [5 << 20]);
    await timeEvents('40 MB', [40 << 20]);
    await timeEvents('2,000 small', Array(2000).fill(100));
  } finally {
    await browser.close();
    await app.stop();
    app.remove();
  }

  // Built sizes.
  const sizes = { js: [0, 0], css: [0, 0] };
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else {
        const kind = name.endsWith('.js') ? 'js' : name.endsWith('.css') ? 'css' : null;
        if (!kind) continue;
        const body = readFileSync(p);
        sizes[kind][0] += body.length;
        sizes[kind][1] += brotliCompressSync(body, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
      }
    }
  };
  walk(FRONTEND_DIR);
  const kb = (n: number) => `${(n / 1024).toFixed(1)} KiB`;
  console.log(`built JS: ${kb(sizes.js[0])} raw, ${kb(sizes.js[1])} Brotli; CSS: ${kb(sizes.css[0])} raw, ${kb(sizes.css[1])} Brotli`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
