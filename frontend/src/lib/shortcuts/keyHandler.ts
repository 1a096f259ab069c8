// The document's key listeners of the main window: the universal handler
// and the vim handler, both in the capture phase so that they see a key
// before the control that has focus.

import { handleUniversalKey, handleVimKey, VimChords, type FirstVisible, type KeyContext } from './dispatch';
import type { ShortcutRegistry } from './registry.svelte';

export class KeyHandler {
  private universal: (() => void) | null = null;
  private vim: (() => void) | null = null;
  readonly chords: VimChords;

  constructor(
    private readonly registry: ShortcutRegistry,
    private readonly ctx: KeyContext,
    private readonly firstVisible: FirstVisible = () => 0,
    private readonly doc: Document | null = typeof document !== 'undefined' ? document : null
  ) {
    this.chords = new VimChords(ctx.now ?? (() => Date.now()));
  }

  attachUniversal(): () => void {
    if (this.universal) return this.universal;
    const doc = this.doc;
    if (!doc) return () => {};
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      if (handleUniversalKey(event, this.registry.all(), this.ctx)) event.preventDefault();
    };
    doc.addEventListener('keydown', onKey, true);
    const detach = () => {
      doc.removeEventListener('keydown', onKey, true);
      if (this.universal === detach) this.universal = null;
    };
    this.universal = detach;
    return detach;
  }

  attachVim(): () => void {
    if (this.vim) return this.vim;
    const doc = this.doc;
    if (!doc) return () => {};
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      const outcome = handleVimKey(event, this.registry.all(), this.ctx, this.chords, this.firstVisible);
      if (outcome.cancel) event.preventDefault();
    };
    doc.addEventListener('keydown', onKey, true);
    const detach = () => {
      doc.removeEventListener('keydown', onKey, true);
      this.chords.clear();
      if (this.vim === detach) this.vim = null;
    };
    this.vim = detach;
    return detach;
  }

  detachVim(): void {
    this.vim?.();
  }

  detachAll(): void {
    this.vim?.();
    this.universal?.();
  }
}
