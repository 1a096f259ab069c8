// Addresses outside the program open in the system's browser: a link with
// `use:externalLink` never navigates the window, whichever button clicks it.

import * as log from './log';
import { errorText, plugin } from './shell';

export function openExternal(url: string): Promise<void> {
  return plugin<void>('opener', 'open_url', { url }).catch((error) => log.error(`Failed to open ${url}: ${errorText(error)}`));
}

export function externalLink(node: HTMLAnchorElement): { destroy(): void } {
  const open = (event: MouseEvent) => {
    event.preventDefault();
    if (event.type === 'auxclick' && event.button !== 1) return;
    void openExternal(node.href);
  };
  node.addEventListener('click', open);
  node.addEventListener('auxclick', open);
  return {
    destroy() {
      node.removeEventListener('click', open);
      node.removeEventListener('auxclick', open);
    }
  };
}
