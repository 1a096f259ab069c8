// What jsdom lacks for component tests: the modal dialog's methods and the
// animation calls that `animate:` directives make. Import it first.

const dialog = globalThis.HTMLDialogElement?.prototype;
if (dialog && typeof dialog.showModal !== 'function') {
  dialog.showModal = function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
}
if (dialog && typeof dialog.close !== 'function') {
  dialog.close = function (this: HTMLDialogElement) {
    this.removeAttribute('open');
    this.dispatchEvent(new Event('close'));
  };
}

const element = globalThis.Element?.prototype as Element & { getAnimations?: () => Animation[] };
if (element && typeof element.getAnimations !== 'function') element.getAnimations = () => [];
if (element && typeof element.scrollIntoView !== 'function') element.scrollIntoView = () => {};
if (element && typeof element.animate !== 'function') {
  element.animate = function () {
    const finished = Promise.resolve();
    return {
      cancel() {},
      finish() {},
      play() {},
      pause() {},
      finished,
      onfinish: null,
      currentTime: 0,
      playState: 'finished',
      addEventListener() {},
      removeEventListener() {}
    } as unknown as Animation;
  };
}

// `bind:clientHeight` observes sizes; jsdom has no layout, so nothing fires.
if (typeof globalThis.ResizeObserver === 'undefined') {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

// `CSS.escape` (the completion pop-up finds its items by escaped ids).
const css = globalThis as unknown as { CSS?: { escape?: (s: string) => string } };
if (!css.CSS?.escape) {
  css.CSS = { ...(css.CSS ?? {}), escape: (s: string) => String(s).replace(/[^a-zA-Z0-9_-]/g, (c) => `\\${c}`) };
}
